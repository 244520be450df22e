/*
 * Exercises webRequest through the loopback fixture's call and fetch helpers against a local
 * server with a self-signed certificate. The rows check the request on the wire (method, default
 * headers and their order, address encoding, routing) and what comes back (body, status, reply
 * headers, cookies). They also check how options such as header completion, cookie merging,
 * redirects and time-outs change both. The fixture records each received request, and onlyRequest
 * reads the single one a row expects, so most rows clear the server first.
 */
#include "web/web_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runtime/codepage.h"
#include "runtime/object_system.h"
#include "tests/support/local_server.h"
#include "tests/support/test_resolver.h"
#include "tests/support/text_print.h"
#include "tests/web/loopback_fixture.h"
#include "web/curl_transfer.h"

namespace vendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The exact User-Agent line the client adds when it completes the headers. Rows compare it
// verbatim.
constexpr const char* kUserAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

using WebRequestTest = LoopbackTest;

TEST_F(WebRequestTest, UrlAloneSendsGetWithTheDefaultHeadersInOrder) {
  const std::string address = server->url("/ok");
  // The server's certificate is self-signed: accepted all the same.
  EXPECT_EQ(str(call(address)), "hello");

  // The encodings the client decodes follow the caller's headers.
  const ReceivedRequest request = onlyRequest();
  EXPECT_EQ(request.requestLine, "GET /ok HTTP/1.1");
  // Host is left out. The order is Accept, Referer (the requested address itself),
  // Accept-Language, User-Agent and then Accept-Encoding.
  EXPECT_THAT(linesBesidesHost(request),
              ElementsAre("Accept: */*", "Referer: " + address, "Accept-Language: zh-cn",
                          kUserAgent, "Accept-Encoding: " + decodedEncodings()));
  EXPECT_EQ(request.body, "");
}

TEST_F(WebRequestTest, MethodIndexChoosesTheMethod) {
  server->route("/method", httpReply(200, "OK", {}, ""));
  struct Case {
    int index;
    std::string method;
    std::optional<std::string> contentLength;
    bool formContentType;
  };
  // Indices 0 to 7 pick a method, and 8 or -1 fall back to GET. Only POST and PUT send
  // "Content-Length: 0", and only POST adds the form content type.
  const Case cases[] = {
      {0, "GET", std::nullopt, false},     {1, "POST", "0", true},
      {2, "HEAD", std::nullopt, false},    {3, "PUT", "0", false},
      {4, "OPTIONS", std::nullopt, false}, {5, "DELETE", std::nullopt, false},
      {6, "TRACE", std::nullopt, false},   {7, "CONNECT", std::nullopt, false},
      {8, "GET", std::nullopt, false},     {-1, "GET", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    server->clear();
    int status = 0;
    call(url("/method"), {.methodIndex = c.index, .statusCode = &status});
    EXPECT_EQ(status, 200);
    const ReceivedRequest request = onlyRequest();
    EXPECT_EQ(request.requestLine, c.method + " /method HTTP/1.1");
    const std::vector<std::string> length = request.linesNamed("Content-Length");
    if (c.contentLength) {
      EXPECT_THAT(length, ElementsAre("Content-Length: " + *c.contentLength));
    } else {
      EXPECT_THAT(length, IsEmpty());
    }
    if (c.formContentType) {
      EXPECT_THAT(request.linesNamed("Content-Type"),
                  ElementsAre("Content-Type: application/x-www-form-urlencoded"));
    } else {
      EXPECT_THAT(request.linesNamed("Content-Type"), IsEmpty());
    }
  }
}

TEST_F(WebRequestTest, HeaderBlockIsCompletedNormalisedAndSent) {
  const std::string address = url("/ok");
  const std::string defaultsAfterAccept =
      "Referer: " + address + "\r\nAccept-Language: zh-cn\r\n" + kUserAgent;
  struct Case {
    std::string block;
    bool normalize;
    std::vector<std::string> sent;          // exact lines expected on the wire
    std::vector<std::string> absentNames;   // header names that must not go out
    std::optional<std::string> blockAfter;  // the caller's block afterwards
  };
  const Case cases[] = {
      {"", true, {"Accept: */*"}, {}, "Accept: */*\r\n" + defaultsAfterAccept},
      // The presence test ignores case, and names come back capitalised.
      {"accept: text/html",
       true,
       {"Accept: text/html"},
       {},
       "Accept: text/html\r\n" + defaultsAfterAccept},
      // Found anywhere in the block, so a longer name suppresses the default too.
      {"X-Accept: 1", true, {"X-Accept: 1"}, {"Accept"}, std::nullopt},
      {"x-requested-with:yes", true, {"X-Requested-With: yes"}, {}, std::nullopt},
      {"Connection: keep-alive", true, {}, {"Connection"}, std::nullopt},
      {"Connection: Keep-Alive", true, {"Connection: Keep-Alive"}, {}, std::nullopt},
      {"connection: keep-alive", false, {"connection: keep-alive"}, {}, std::nullopt},
      // Without normalisation the leading empty line of the completion stays.
      {"", false, {"Accept: */*"}, {}, "\r\nAccept: */*\r\n" + defaultsAfterAccept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block + (c.normalize ? " (normalised)" : " (as is)"));
    server->clear();
    Text headers(c.block);
    // headers is passed by pointer, so the row can read back what the call wrote into it.
    call(address, {.headers = &headers, .normalizeHeaders = c.normalize});
    const ReceivedRequest request = onlyRequest();
    for (const std::string& line : c.sent) {
      EXPECT_THAT(request.headerLines, testing::Contains(line));
    }
    for (const std::string& name : c.absentNames) {
      EXPECT_THAT(request.linesNamed(name), IsEmpty()) << name;
    }
    if (c.blockAfter) {
      EXPECT_EQ(str(headers), *c.blockAfter);
    }
  }
}

TEST_F(WebRequestTest, CompleteHeadersOffSendsOnlyTheCallersHeaders) {
  Text headers("X-Only: 1");
  // Method index 1 is POST, which accounts for the Content-Length line. Accept-Encoding comes from
  // the client and is not added by completion.
  call(url("/ok"), {.methodIndex = 1, .headers = &headers, .completeHeaders = false});
  EXPECT_THAT(linesBesidesHost(onlyRequest()),
              testing::UnorderedElementsAre("Content-Length: 0", "X-Only: 1",
                                            "Accept-Encoding: " + decodedEncodings()));
  // Completion off leaves the caller's block untouched.
  EXPECT_EQ(str(headers), "X-Only: 1");
}

TEST_F(WebRequestTest, CookiesAreSentWhenGivenWhateverTheirContent) {
  struct Case {
    std::optional<std::string> cookies;
    bool merge;
    std::vector<std::string> cookieLines;
    std::string cookiesAfter;
  };
  // An empty cookie text still sends a bare "Cookie:" line, while a null pointer sends none.
  // Merging trims the blanks around "=", keeps the first of a repeated name and drops a cookie
  // whose value is "deleted". Here "a = 1; a=2; x=deleted" becomes "a=1".
  const Case cases[] = {
      {"a=1; b=2", false, {"Cookie: a=1; b=2"}, "a=1; b=2"},
      {"", true, {"Cookie:"}, ""},
      {std::nullopt, true, {}, ""},
      // The prefix goes, the blank after it stays: the value on the wire keeps
      // it after the client's own blank.
      {"Cookie: a=1", false, {"Cookie:  a=1"}, " a=1"},
      // Merging with nothing still reshapes the text.
      {"COOKIE: a = 1; a=2; x=deleted", true, {"Cookie:  a = 1; a=2; x=deleted"}, "a=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookies.value_or("(not given)"));
    server->clear();
    Text cookies(c.cookies.value_or(""));
    Text received("stale");
    call(url("/ok"), {.cookies = c.cookies ? &cookies : nullptr,
                      .receivedCookies = &received,
                      .autoMergeCookies = c.merge});
    EXPECT_EQ(onlyRequest().linesNamed("Cookie"), c.cookieLines);
    if (c.cookies) {
      EXPECT_EQ(str(cookies), c.cookiesAfter);
    }
    // The received text is written over "stale" in every row. It is the merged cookies only when
    // merging is on and cookies were given, and empty otherwise.
    EXPECT_EQ(str(received), c.merge && c.cookies ? c.cookiesAfter : "");
  }
}

TEST_F(WebRequestTest, ReceivedCookiesAreCollectedAndMerged) {
  struct Case {
    std::vector<std::string> replyHeaders;
    std::optional<std::string> cookies;
    std::string received;
    std::string cookiesAfter;
  };
  // Attributes after the first ";" are dropped. A received cookie replaces the sent one of the
  // same name and comes first: sent "a=1; b=2" plus received "b=3" gives "b=3; a=1". A "deleted"
  // value removes the name.
  const Case cases[] = {
      // Only lines that begin with exactly "Set-Cookie: " count.
      {{"Set-Cookie: a=1; path=/", "Set-Cookie: b=2", "set-cookie: c=3"},
       std::nullopt,
       "a=1; b=2",
       ""},
      {{"X-Other: 1"}, std::nullopt, "", ""},
      // The server's spacing around the value does not matter.
      {{"Set-Cookie:a=1", "Set-Cookie:  b=2 ; path=/"}, std::nullopt, "a=1; b=2", ""},
      {{"Set-Cookie: b=3"}, "a=1; b=2", "b=3; a=1", "b=3; a=1"},
      {{"Set-Cookie: a=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT"}, "a=1; b=2", "b=2", "b=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replyHeaders.front());
    server->route("/cookies", httpReply(200, "OK", c.replyHeaders, "{}"));
    Text cookies(c.cookies.value_or(""));
    Text received("stale");
    call(url("/cookies"),
         {.cookies = c.cookies ? &cookies : nullptr, .receivedCookies = &received});
    EXPECT_EQ(str(received), c.received);
    if (c.cookies) {
      EXPECT_EQ(str(cookies), c.cookiesAfter);
    }
  }

  // Fields after a chunked body are trailers: neither headers nor cookies.
  server->route("/trailer",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: Set-Cookie\r\n"
                "Connection: close\r\n\r\n2\r\nok\r\n0\r\nSet-Cookie: t=1\r\n\r\n");
  // The sent cookie is given so the row shows that received stays equal to it. The trailer's
  // cookie is not added.
  Text cookies("a=1");
  Text received("stale");
  Text responseHeaders;
  const ByteArray body = call(
      url("/trailer"),
      {.cookies = &cookies, .receivedCookies = &received, .responseHeaders = &responseHeaders});
  EXPECT_EQ(str(body), "ok");
  // Trailer fields are not appended to the reply headers.
  EXPECT_EQ(str(responseHeaders),
            "Transfer-Encoding: chunked\r\nTrailer: Set-Cookie\r\nConnection: close");
  EXPECT_EQ(str(received), "a=1");  // the sent cookie alone, merged with nothing
  EXPECT_EQ(str(cookies), "a=1");
}

// Cookies belong to the host that set them: a reply from another host at the
// end of a redirect sets none for the address asked.
TEST_F(WebRequestTest, CookiesOfAnotherHostStayOutOfTheCookieText) {
  const std::string portText = std::to_string(port());
  // Maps both test host names, the ASCII form of the percent-encoded host included, to the local
  // server on the same port.
  route({.connectTo = {"other.test:" + portText + ":127.0.0.1:" + portText,
                       "xn--12c.test:" + portText + ":127.0.0.1:" + portText}});
  server->route("/sets", httpReply(200, "OK", {"Set-Cookie: evilc=1; path=/"}, "set"));
  struct Case {
    std::string from;
    std::string location;
    std::string received;
  };
  // A host name beyond GBK, written percent-encoded. The client turns it into
  // its ASCII form through the character set of the locale, as the program's
  // is once the window toolkit has set it.
  const std::string thai = "https://%E0%B8%81.test:" + portText;
  // Saves the current LC_CTYPE and switches to UTF-8, so that turning the percent-encoded host
  // into its ASCII form works. The old value is restored after the loop.
  const std::string locale = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  // A redirect to another host keeps only the sent "a=1". A redirect that stays on the same host,
  // even to another port, adds evilc in front of it.
  const Case cases[] = {
      {url("/to"), "https://other.test:" + portText + "/sets", "a=1"},
      // The same host on another port is the same cookie host.
      {url("/to"), "/sets", "evilc=1; a=1"},
      {url("/to"), "https://127.0.0.1:" + std::to_string(server->port()) + "/sets", "evilc=1; a=1"},
      {thai + "/to", "/sets", "evilc=1; a=1"},
      {thai + "/to", "https://other.test:" + portText + "/sets", "a=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " to " + c.location);
    server->route("/to", httpReply(302, "Found", {"Location: " + c.location}, ""));
    Text cookies("a=1");
    Text received("stale");
    Text responseHeaders;
    // The self-signed server of the third row takes no cookie; the first
    // request's alone is enough.
    EXPECT_EQ(str(call(c.from, {.cookies = &cookies,
                                .receivedCookies = &received,
                                .responseHeaders = &responseHeaders})),
              "set");
    // The merged text is written both to the received text and back into the caller's cookie text.
    EXPECT_EQ(str(received), c.received);
    EXPECT_EQ(str(cookies), c.received);
    // The caller still sees every header of the reply.
    EXPECT_THAT(str(responseHeaders), HasSubstr("Set-Cookie: evilc=1; path=/"));
  }
  std::setlocale(LC_CTYPE, locale.c_str());
}

TEST_F(WebRequestTest, RepliesComeBackWholeWhateverTheirStatus) {
  struct Case {
    int status;
    std::string reason;
    std::string body;
  };
  // The first body holds NUL and 0xff bytes. The length-taking constructor keeps all five bytes,
  // so the body must come back byte for byte.
  const Case cases[] = {
      {200, "OK", std::string("a\0b\0\xff", 5)},
      {404, "Not Found", "no such page"},
      {500, "Internal Server Error", "broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server->route("/status", httpReply(c.status, c.reason, {"X-Kind: test"}, c.body));
    Text responseHeaders;
    int status = 0;
    const ByteArray body =
        call(url("/status"), {.responseHeaders = &responseHeaders, .statusCode = &status});
    EXPECT_EQ(str(body), c.body);
    EXPECT_EQ(status, c.status);
    // The status line is not included. The server's own Content-Length and Connection lines follow
    // the route's header.
    EXPECT_EQ(str(responseHeaders), "X-Kind: test\r\nContent-Length: " +
                                        std::to_string(c.body.size()) + "\r\nConnection: close");
  }
}

TEST_F(WebRequestTest, NonAsciiAddressGoesOutPercentEncodedUtf8) {
  // gbk converts the text into the program's code page, and the client must re-encode it as
  // percent-encoded UTF-8 for the request line.
  const Text address = concatText(Text(url("/")), gbk("评论"));
  call(address);
  const ReceivedRequest request = onlyRequest();
  EXPECT_EQ(request.requestLine, "GET /%E8%AF%84%E8%AE%BA HTTP/1.1");
  // The Referer carries the address as the caller wrote it, in UTF-8.
  EXPECT_THAT(request.linesNamed("Referer"), ElementsAre("Referer: " + url("/评论")));
}

TEST_F(WebRequestTest, UnsafeHeadersAreLeftOutAndTheRequestGoesOn) {
  struct Case {
    std::optional<std::string> cookies;
    std::string block;
    std::vector<std::string> absentNames;
  };
  const Case cases[] = {
      {"a=1\r\nX-Evil: 1", "", {"Cookie", "X-Evil"}},
      {std::nullopt, "X-One: 1\nX-Evil: 2\r\nX-Two: 2", {"X-One", "X-Evil"}},
      {std::nullopt, "X-One: 1\rX-Evil: 2\r\nX-Two: 2", {"X-One", "X-Evil"}},
      {std::nullopt, ": no name\r\nX-Two: 2", {""}},
      {std::nullopt, "Bad Name: 1\r\nX-Two: 2", {"Bad Name", "Bad"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookies.value_or(c.block));
    server->clear();
    Text cookies(c.cookies.value_or(""));
    Text headers(c.block);
    int status = 0;
    EXPECT_EQ(str(call(url("/ok"), {.cookies = c.cookies ? &cookies : nullptr,
                                    .headers = &headers,
                                    .statusCode = &status})),
              "hello");
    EXPECT_EQ(status, 200);
    const ReceivedRequest request = onlyRequest();
    for (const std::string& name : c.absentNames) {
      EXPECT_THAT(request.linesNamed(name), IsEmpty()) << name;
    }
    if (!c.cookies) {
      EXPECT_THAT(request.headerLines, testing::Contains("X-Two: 2"));
    }
    // The defaults are still completed when a line is dropped.
    EXPECT_THAT(request.headerLines, testing::Contains(kUserAgent));
  }
}

// Every way a request can fail ends alike: no body, no headers, status 0,
// cookies reshaped as if nothing had been received.
TEST_F(WebRequestTest, RequestsThatDoNotCompleteLeaveEmptyResults) {
  // One byte beyond the body limit, used both as a declared length and as streamed filler.
  const long long tooLarge = static_cast<long long>(kMaxResponseBodyBytes) + 1;
  server->route("/hang", ServerReply().hang());
  server->route("/never-reads", ServerReply().withoutReadingBody().hang());
  server->route("/cut",
                ServerReply().send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"));
  server->route(
      "/huge-declared",
      ServerReply()
          .send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(tooLarge) + "\r\n\r\n")
          .filler(tooLarge));
  server->route(
      "/huge-streamed",
      ServerReply().send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n").filler(tooLarge));
  const std::string local = "https://127.0.0.1:";
  struct Case {
    std::string what;
    std::string url;
    bool emptyObject = false;
    std::size_t bodyBytes = 0;
  };
  // Each row fails in a different place: connection, sending, name resolution, TLS set-up, waiting
  // for the reply, reading the body, size limit, address checks, or an empty request object.
  const Case cases[] = {
      {"refused connection", local + std::to_string(refusingPort()) + "/"},
      {"body the server never reads", url("/never-reads"), false, 32u << 20},
      // Fails in the test resolver without a query leaving the machine.
      {"unresolvable name", "https://nothing.invalid/"},
      {"handshake never answered", local + std::to_string(server->silentPort()) + "/"},
      {"request never answered", url("/hang")},
      {"closed mid-body", url("/cut")},
      {"declared body beyond the limit", url("/huge-declared")},
      {"streamed body beyond the limit", url("/huge-streamed")},
      {"line break in the address", url("/a\r\nX-Evil: 1")},
      {"scheme other than http", "file:///etc/passwd"},
      {"empty request object", url("/ok"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Text cookies("Cookie: a=1; a=2");
    Text received("stale");
    Text headers;
    Text responseHeaders("stale");
    // 99 and the "stale" texts show that every output is overwritten on failure, not merely left
    // alone.
    int status = 99;
    WebRequestOptions options{.cookies = &cookies,
                              .receivedCookies = &received,
                              .headers = &headers,
                              .responseHeaders = &responseHeaders,
                              .statusCode = &status,
                              .timeoutSeconds = 1};
    if (c.emptyObject) options.requestObject = RequestObject();
    // 32 MiB is sent to a route that never reads it, so sending stalls until the one-second
    // time-out ends the call.
    if (c.bodyBytes > 0) options.byteBody = ByteArray(std::string(c.bodyBytes, 'b'));
    EXPECT_TRUE(call(c.url, options).empty());
    EXPECT_EQ(str(responseHeaders), "");
    EXPECT_EQ(status, 0);
    // "Cookie: a=1; a=2" loses its prefix and the repeated name, as merging with no received
    // cookies gives.
    EXPECT_EQ(str(received), "a=1");
    EXPECT_EQ(str(cookies), "a=1");
    // Header completion still happens, and is written back, when the request fails.
    EXPECT_THAT(str(headers), HasSubstr("Accept-Language: zh-cn"));
  }
  // Nothing of the rejected addresses reached the server.
  for (const ReceivedRequest& request : server->requests()) {
    // Any request recorded here came from another row. None carries the path with the embedded
    // line break.
    EXPECT_THAT(request.requestLine, Not(HasSubstr("/a")));
  }
}

TEST_F(WebRequestTest, TestRoutingLowersTheTimeOutsOfNewObjects) {
  // With the 15-second default this reply would arrive; under the cap the
  // five-second silence ends the request first.
  route({.timeoutCapMs = 500});
  int status = -1;
  EXPECT_TRUE(call(url("/slow"), {.statusCode = &status}).empty());
  EXPECT_EQ(status, 0);
}

TEST_F(WebRequestTest, MinusOneLeavesTheObjectsOwnTimeOuts) {
  RequestObject own = RequestObject::create();
  own.setTimeouts(500, 500, 500, 500);
  int status = -1;
  // -1 leaves the object's own 500 ms limits in place, so the slow route fails just as under the
  // cap.
  EXPECT_TRUE(
      call(url("/slow"), {.statusCode = &status, .timeoutSeconds = -1, .requestObject = own})
          .empty());
  EXPECT_EQ(status, 0);
}

TEST_F(WebRequestTest, TestRoutingSendsAnAddressToTheLocalServer) {
  // The request goes to the local server while keeping its own name, so Host and the query go out
  // exactly as written.
  route({.connectTo = {"api.example.com:443:127.0.0.1:" + std::to_string(port())}});
  const ByteArray body = call(std::string("https://api.example.com/ok?pn=1&type=1&oid=2"));
  EXPECT_EQ(str(body), "hello");
  const ReceivedRequest request = onlyRequest();
  EXPECT_EQ(request.requestLine, "GET /ok?pn=1&type=1&oid=2 HTTP/1.1");
  EXPECT_THAT(request.linesNamed("Host"), ElementsAre("Host: api.example.com"));
}

TEST_F(WebRequestTest, CallersObjectOutlivesTheCallAndKeepsItsSettings) {
  RequestObject own = RequestObject::create();
  ASSERT_FALSE(own.empty());
  int status = 0;
  // forbidRedirects turns redirects off on the caller's object, which then returns the 302 itself.
  call(url("/moved"), {.statusCode = &status, .forbidRedirects = true, .requestObject = own});
  EXPECT_EQ(status, 302);
  EXPECT_FALSE(own.empty());
  // The call only sets what its arguments ask for: redirects stay off on this
  // object, while a fresh object follows them.
  call(url("/moved"), {.statusCode = &status, .requestObject = own});
  EXPECT_EQ(status, 302);
  call(url("/moved"), {.statusCode = &status});
  EXPECT_EQ(status, 200);
}

TEST_F(WebRequestTest, AddressCharactersWithoutMeaningAreEncodedControlBytesRefused) {
  server->route("/video", httpReply(200, "OK", {}, "video"));
  struct Case {
    std::string pathAndQuery;
    std::optional<std::string> requestLine;  // none: nothing is sent
  };
  // Blanks and characters such as quotes, angle brackets, backslash, caret, backtick, braces and
  // the bar are percent-encoded. Tab, CR/LF, DEL and other control bytes stop the request before
  // it is sent.
  const Case cases[] = {
      {"/video?oid=1 2", "GET /video?oid=1%202 HTTP/1.1"},
      {"/video?q=\"<>\\^`{|}", "GET /video?q=%22%3C%3E%5C%5E%60%7B%7C%7D HTTP/1.1"},
      {"/video?oid=1\t2", std::nullopt},
      {"/video?oid=1\r\nX-Evil: 1", std::nullopt},
      {"/video?oid=1\x7f", std::nullopt},
      {"/video?oid=1\x01", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pathAndQuery);
    server->clear();
    // fetch returns the status and body together, so a refused address can be checked for status
    // 0.
    const Outcome outcome = fetch(url(c.pathAndQuery));
    if (c.requestLine) {
      EXPECT_EQ(outcome.body, "video");
      EXPECT_EQ(onlyRequest().requestLine, *c.requestLine);
    } else {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_THAT(server->requests(), IsEmpty());
    }
  }
}

}  // namespace
}  // namespace vendrake
