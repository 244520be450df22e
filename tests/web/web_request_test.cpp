#include "web/web_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runtime/codepage.h"
#include "runtime/object_system.h"
#include "tests/support/local_server.h"
#include "tests/support/test_resolver.h"
#include "tests/support/text_print.h"
#include "web/curl_transfer.h"

namespace vendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kUserAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// An environment variable set for one scope, unset again however the scope ends.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() { unsetenv(name_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
};

class WebRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The proxy variables act as the request object's default; none of the
    // machine's may reach these tests.
    clearProxyEnvironment();
    server = new LocalServer();
    server->route("/ok", httpReply(200, "OK", {"Content-Type: text/plain"}, "hello"));
    server->route("/moved", httpReply(302, "Found", {"Location: /final"}, "moved"));
    server->route("/final", httpReply(200, "OK", {"X-Final: yes"}, "arrived"));
    server->route("/slow", ServerReply().pause(5000).send(httpReply(200, "OK", {}, "late")));
    certified = server->certifiedServer();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // Requests go to the server whose certificate the test authority signed,
  // so that those that carry cookies, whose certificate is always checked,
  // reach it too.
  void SetUp() override {
    server->clear();
    route({});
  }
  void TearDown() override { setRequestTestRouting({}); }

  static int port() { return certified.port; }
  static std::string url(std::string_view pathAndQuery) {
    return "https://127.0.0.1:" + std::to_string(port()) + std::string(pathAndQuery);
  }
  // The routing with the test authority.
  static void route(RequestTestRouting routing) {
    routing.caFile = certified.authorityFile;
    setRequestTestRouting(std::move(routing));
  }

  // Every call must leave the object-system pairs balanced, whatever happens.
  static ByteArray call(const Text& url, const WebRequestOptions& options = {}) {
    const int depth = objectSystemDepth();
    ByteArray body = webRequest(url, options);
    EXPECT_EQ(objectSystemDepth(), depth);
    return body;
  }
  static ByteArray call(const std::string& url, const WebRequestOptions& options = {}) {
    return call(Text(url), options);
  }

  static ReceivedRequest onlyRequest() {
    const std::vector<ReceivedRequest> requests = server->requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? ReceivedRequest{} : requests.back();
  }

  static inline LocalServer* server = nullptr;
  static inline CertifiedServer certified{};
};

TEST_F(WebRequestTest, UrlAloneSendsGetWithTheDefaultHeadersInOrder) {
  const std::string address = server->url("/ok");
  // The server's certificate is self-signed: accepted all the same.
  EXPECT_EQ(str(call(address)), "hello");

  // The encodings the client decodes follow the caller's headers.
  const ReceivedRequest request = onlyRequest();
  EXPECT_EQ(request.requestLine, "GET /ok HTTP/1.1");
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
  call(url("/ok"), {.methodIndex = 1, .headers = &headers, .completeHeaders = false});
  EXPECT_THAT(linesBesidesHost(onlyRequest()),
              testing::UnorderedElementsAre("Content-Length: 0", "X-Only: 1",
                                            "Accept-Encoding: " + decodedEncodings()));
  EXPECT_EQ(str(headers), "X-Only: 1");
}

TEST_F(WebRequestTest, CookiesAreSentWhenGivenWhateverTheirContent) {
  struct Case {
    std::optional<std::string> cookies;
    bool merge;
    std::vector<std::string> cookieLines;
    std::string cookiesAfter;
  };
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
  Text cookies("a=1");
  Text received("stale");
  Text responseHeaders;
  const ByteArray body = call(
      url("/trailer"),
      {.cookies = &cookies, .receivedCookies = &received, .responseHeaders = &responseHeaders});
  EXPECT_EQ(str(body), "ok");
  EXPECT_EQ(str(responseHeaders),
            "Transfer-Encoding: chunked\r\nTrailer: Set-Cookie\r\nConnection: close");
  EXPECT_EQ(str(received), "a=1");  // the sent cookie alone, merged with nothing
  EXPECT_EQ(str(cookies), "a=1");
}

// Cookies belong to the host that set them: a reply from another host at the
// end of a redirect sets none for the address asked.
TEST_F(WebRequestTest, CookiesOfAnotherHostStayOutOfTheCookieText) {
  const std::string portText = std::to_string(port());
  route({.connectTo = {"other.test:" + portText + ":127.0.0.1:" + portText}});
  server->route("/sets", httpReply(200, "OK", {"Set-Cookie: evilc=1; path=/"}, "set"));
  struct Case {
    std::string location;
    std::string received;
  };
  const Case cases[] = {
      {"https://other.test:" + portText + "/sets", "a=1"},
      // The same host on another port is the same cookie host.
      {"/sets", "evilc=1; a=1"},
      {"https://127.0.0.1:" + std::to_string(server->port()) + "/sets", "evilc=1; a=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    server->route("/to", httpReply(302, "Found", {"Location: " + c.location}, ""));
    Text cookies("a=1");
    Text received("stale");
    Text responseHeaders;
    // The self-signed server of the third row takes no cookie; the first
    // request's alone is enough.
    EXPECT_EQ(str(call(url("/to"), {.cookies = &cookies,
                                    .receivedCookies = &received,
                                    .responseHeaders = &responseHeaders})),
              "set");
    EXPECT_EQ(str(received), c.received);
    EXPECT_EQ(str(cookies), c.received);
    // The caller still sees every header of the reply.
    EXPECT_THAT(str(responseHeaders), HasSubstr("Set-Cookie: evilc=1; path=/"));
  }
}

TEST_F(WebRequestTest, RepliesComeBackWholeWhateverTheirStatus) {
  struct Case {
    int status;
    std::string reason;
    std::string body;
  };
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
    EXPECT_EQ(str(responseHeaders), "X-Kind: test\r\nContent-Length: " +
                                        std::to_string(c.body.size()) + "\r\nConnection: close");
  }
}

TEST_F(WebRequestTest, RedirectsAreFollowedUnlessForbidden) {
  Text followedHeaders;
  int followedStatus = 0;
  EXPECT_EQ(str(call(url("/moved"),
                     {.responseHeaders = &followedHeaders, .statusCode = &followedStatus})),
            "arrived");
  EXPECT_EQ(followedStatus, 200);
  // Only the final reply's headers.
  EXPECT_EQ(str(followedHeaders), "X-Final: yes\r\nContent-Length: 7\r\nConnection: close");
  EXPECT_EQ(server->requests().size(), 2u);

  server->clear();
  Text forbiddenHeaders;
  int forbiddenStatus = 0;
  EXPECT_EQ(str(call(url("/moved"), {.responseHeaders = &forbiddenHeaders,
                                     .statusCode = &forbiddenStatus,
                                     .forbidRedirects = true})),
            "moved");
  EXPECT_EQ(forbiddenStatus, 302);
  EXPECT_THAT(str(forbiddenHeaders), HasSubstr("Location: /final"));
  EXPECT_EQ(server->requests().size(), 1u);
}

// A redirect that is followed is done with once its header block has ended:
// its body may be cut, stall or pass the size limit without failing the call.
TEST_F(WebRequestTest, RedirectsAreFollowedWhateverTheirBodyAndLocation) {
  const std::string found = "HTTP/1.1 302 Found\r\nLocation: ";
  const long long huge = (70LL << 20);
  struct Case {
    const char* what;
    ServerReply reply;
    std::string followedTo;  // request line of the second request
  };
  const Case cases[] = {
      {"body cut", ServerReply().send(found + "/final\r\nContent-Length: 100\r\n\r\npart"),
       "GET /final HTTP/1.1"},
      {"body stalls",
       ServerReply().send(found + "/final\r\nContent-Length: 100\r\n\r\npart").hang(),
       "GET /final HTTP/1.1"},
      {"body past the limit",
       ServerReply()
           .send(found + "/final\r\nContent-Length: " + std::to_string(huge) + "\r\n\r\n")
           .filler(huge),
       "GET /final HTTP/1.1"},
      {"relative, with a fragment",
       ServerReply().send(found + "final?x=1#part\r\nContent-Length: 0\r\n\r\n"),
       "GET /dir/final?x=1 HTTP/1.1"},
      {"blanks and UTF-8",
       ServerReply().send(found + "/a b/\xE4\xB8\xAD\r\nContent-Length: 0\r\n\r\n"),
       "GET /a%20b/%e4%b8%ad HTTP/1.1"},
      {"the first Location counts",
       ServerReply().send(found + " /final \r\nLocation: /ok\r\nContent-Length: 0\r\n\r\n"),
       "GET /final HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->route("/dir/hop", c.reply);
    server->clear();
    int status = 0;
    call(url("/dir/hop"), {.statusCode = &status, .timeoutSeconds = 3});
    const std::vector<ReceivedRequest> requests = server->requests();
    EXPECT_EQ(requests.size(), 2u);
    if (requests.size() != 2u) continue;
    EXPECT_EQ(requests[1].requestLine, c.followedTo);
    EXPECT_EQ(status, c.followedTo == "GET /final HTTP/1.1" ? 200 : 404);
  }
}

TEST_F(WebRequestTest, BodiesGoOutByteForByteOrAsUtf8Text) {
  struct Case {
    std::string bytes;
    Text text;
    std::string onTheWire;
  };
  const Case cases[] = {
      {std::string("\0\x01\xfe\xff", 4), Text("ignored"), std::string("\0\x01\xfe\xff", 4)},
      {"", gbk("评论=1"), "评论=1"},
      {"", Text("a=1&b=2"), "a=1&b=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onTheWire);
    server->clear();
    call(url("/ok"), {.methodIndex = 1, .textBody = c.text, .byteBody = ByteArray(c.bytes)});
    const ReceivedRequest request = onlyRequest();
    EXPECT_EQ(request.body, c.onTheWire);
    EXPECT_THAT(request.linesNamed("Content-Length"),
                ElementsAre("Content-Length: " + std::to_string(c.onTheWire.size())));
  }
}

TEST_F(WebRequestTest, NonAsciiAddressGoesOutPercentEncodedUtf8) {
  const Text address = concatText(Text(url("/")), gbk("评论"));
  call(address);
  const ReceivedRequest request = onlyRequest();
  EXPECT_EQ(request.requestLine, "GET /%E8%AF%84%E8%AE%BA HTTP/1.1");
  // The Referer carries the address as the caller wrote it, in UTF-8.
  EXPECT_THAT(request.linesNamed("Referer"), ElementsAre("Referer: " + url("/评论")));
}

TEST_F(WebRequestTest, ProxyCredentialsReachTheProxyOnly) {
  const Text proxy(std::string("127.0.0.1:") + std::to_string(server->proxyPort()));
  struct Case {
    std::string user;
    std::string password;
    int mode;
    std::vector<std::string> authorization;
  };
  const Case cases[] = {
      {"user", "secret", 1, {"Proxy-Authorization: Basic dXNlcjpzZWNyZXQ="}},
      {"user", "", 1, {"Proxy-Authorization: Basic dXNlcjo="}},
      {"", "secret", 1, {}},
      {"user", "secret", 2, {}},
  };
  // A proxy the caller names is used even for hosts that no_proxy lists.
  const ScopedEnvironment noProxy("no_proxy", "127.0.0.1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + ":" + c.password + " mode " + std::to_string(c.mode));
    server->clear();
    const ByteArray body = call(url("/ok"), {.proxy = proxy,
                                             .proxyUser = Text(c.user),
                                             .proxyPassword = Text(c.password),
                                             .proxyAuthMode = c.mode});
    EXPECT_EQ(str(body), "hello");
    const std::vector<ReceivedRequest> tunnels = server->proxyRequests();
    ASSERT_EQ(tunnels.size(), 1u);
    EXPECT_EQ(tunnels[0].requestLine, "CONNECT 127.0.0.1:" + std::to_string(port()) + " HTTP/1.1");
    EXPECT_EQ(tunnels[0].linesNamed("Proxy-Authorization"), c.authorization);
    EXPECT_THAT(onlyRequest().linesNamed("Proxy-Authorization"), IsEmpty());
  }
}

TEST_F(WebRequestTest, ProxyEnvironmentIsTheDefault) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(server->proxyPort());
  const ScopedEnvironment httpsProxy("https_proxy", proxy);
  const ByteArray body = call(url("/ok"));
  EXPECT_EQ(str(body), "hello");
  EXPECT_EQ(server->proxyRequests().size(), 1u);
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
    EXPECT_THAT(request.headerLines, testing::Contains(kUserAgent));
  }
}

// Every way a request can fail ends alike: no body, no headers, status 0,
// cookies reshaped as if nothing had been received.
TEST_F(WebRequestTest, RequestsThatDoNotCompleteLeaveEmptyResults) {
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
    int status = 99;
    WebRequestOptions options{.cookies = &cookies,
                              .receivedCookies = &received,
                              .headers = &headers,
                              .responseHeaders = &responseHeaders,
                              .statusCode = &status,
                              .timeoutSeconds = 1};
    if (c.emptyObject) options.requestObject = RequestObject();
    if (c.bodyBytes > 0) options.byteBody = ByteArray(std::string(c.bodyBytes, 'b'));
    EXPECT_TRUE(call(c.url, options).empty());
    EXPECT_EQ(str(responseHeaders), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(str(received), "a=1");
    EXPECT_EQ(str(cookies), "a=1");
    EXPECT_THAT(str(headers), HasSubstr("Accept-Language: zh-cn"));
  }
  // Nothing of the rejected addresses reached the server.
  for (const ReceivedRequest& request : server->requests()) {
    EXPECT_THAT(request.requestLine, Not(HasSubstr("/a")));
  }
}

TEST_F(WebRequestTest, BodyOfExactlyTheLimitIsKept) {
  // Streamed to the end of the connection, and announced.
  for (const std::string& framing :
       {std::string(), "Content-Length: " + std::to_string(kMaxResponseBodyBytes) + "\r\n"}) {
    SCOPED_TRACE(framing);
    server->route("/limit", ServerReply()
                                .send("HTTP/1.1 200 OK\r\n" + framing + "Connection: close\r\n\r\n")
                                .filler(static_cast<long long>(kMaxResponseBodyBytes)));
    EXPECT_EQ(call(url("/limit")).size(), kMaxResponseBodyBytes);
  }
}

// A server that answers before it has read the body (413 here) and closes
// means that answer for the caller (RFC 9112 9.6): the client stops sending and
// hands over the reply. The server closes lingering, as servers do; one that
// resets the connection at once can destroy its own reply before any client
// reads it, and then the call ends with nothing, as a cut connection does.
TEST_F(WebRequestTest, ServerClosingWhileTheBodyIsSentGivesItsReply) {
  server->route("/early", ServerReply()
                              .withoutReadingBody()
                              .send(httpReply(413, "Payload Too Large", {"X-Early: 1"}, "too big"))
                              .drain(5000));
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    Text responseHeaders;
    int status = -1;
    const auto start = std::chrono::steady_clock::now();
    const ByteArray body = call(url("/early"), {.methodIndex = 1,
                                                .responseHeaders = &responseHeaders,
                                                .statusCode = &status,
                                                .byteBody = ByteArray(std::string(16 << 20, 'u')),
                                                .timeoutSeconds = 3});
    EXPECT_EQ(status, 413);
    EXPECT_EQ(str(body), "too big");
    EXPECT_EQ(str(responseHeaders), "X-Early: 1\r\nContent-Length: 7\r\nConnection: close");
    // The client stopped sending: it did not wait for the server to give up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
}

TEST_F(WebRequestTest, TimeOutsCountIdleTimeNotTheWholeReply) {
  // Each reply takes longer than the idle bound in all, in gaps far below it.
  constexpr int kGapMs = 100;
  constexpr int kPieces = 25;
  ServerReply trickle;
  trickle.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPieces) +
               "\r\nConnection: close\r\n\r\n");
  for (int i = 0; i < kPieces; ++i) trickle.pause(kGapMs).send("t");
  server->route("/trickle", trickle);
  EXPECT_EQ(str(call(url("/trickle"), {.timeoutSeconds = 2})), std::string(kPieces, 't'));

  // Bytes of a header line that keep arriving count as much as body bytes.
  ServerReply slowHeader;
  slowHeader.send("HTTP/1.1 200 OK\r\nX-Long: ");
  for (int i = 0; i < kPieces; ++i) slowHeader.pause(kGapMs).send("h");
  slowHeader.send("\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  server->route("/slow-header", slowHeader);
  EXPECT_EQ(str(call(url("/slow-header"), {.timeoutSeconds = 2})), "ok");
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
  EXPECT_TRUE(
      call(url("/slow"), {.statusCode = &status, .timeoutSeconds = -1, .requestObject = own})
          .empty());
  EXPECT_EQ(status, 0);
}

TEST_F(WebRequestTest, TestRoutingSendsAnAddressToTheLocalServer) {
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

// What a call leaves behind, read through a request object of the test's own
// so that the status text can be read too.
struct Outcome {
  std::string body;
  std::string headers;
  int status = -1;
  std::string statusText;
};

Outcome fetch(const Text& url, WebRequestOptions options) {
  RequestObject own = RequestObject::create();
  Text responseHeaders("stale");
  int status = -1;
  options.responseHeaders = &responseHeaders;
  options.statusCode = &status;
  options.requestObject = own;
  const ByteArray body = webRequest(url, options);
  return {str(body), str(responseHeaders), status, str(own.statusText())};
}

Outcome fetch(const std::string& url, const WebRequestOptions& options = {}) {
  return fetch(Text(url), options);
}

TEST_F(WebRequestTest, NameLookupThatStallsEndsAtTheTimeOut) {
  struct Case {
    std::string what;
    std::string url;
    std::string proxy;
    int timeoutSeconds;
  };
  const Case cases[] = {
      {"server name", "https://api.stall.test/", "", 1},
      {"proxy name", url("/ok"), "proxy.stall.test:3128", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int begun = stalledLookupsBegun();
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome =
        fetch(c.url, {.proxy = Text(c.proxy), .timeoutSeconds = c.timeoutSeconds});
    const auto took = std::chrono::steady_clock::now() - start;
    releaseStalledLookups();
    EXPECT_EQ(stalledLookupsBegun(), begun + 1);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.body, "");
    // Generous for a loaded machine; without its own end the call would wait
    // for the stalled lookup, a minute here.
    EXPECT_LT(took, std::chrono::seconds(c.timeoutSeconds + 1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
}

TEST_F(WebRequestTest, ReplyCutInsideItsHeaderBlockIsNoReply) {
  const std::string cuts[] = {
      "HTTP/1.1 200 OK\r\n",
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n",
      "HTTP/1.1 200 OK\r\nContent-Type: text/pl",
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nX-A: 1\r\n",
  };
  for (const std::string& cut : cuts) {
    SCOPED_TRACE(cut);
    server->route("/cut-head", cut);
    const Outcome outcome = fetch(url("/cut-head"), {.timeoutSeconds = 2});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.statusText, "");
    EXPECT_EQ(outcome.headers, "");
    EXPECT_EQ(outcome.body, "");
  }
}

TEST_F(WebRequestTest, OnlyBodyBytesThatTravelCountAgainstTheLimit) {
  const std::string beyond =
      "Content-Length: " + std::to_string(kMaxResponseBodyBytes + (6u << 20));
  struct Case {
    std::string reply;
    int methodIndex;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n" + beyond + "\r\nConnection: close\r\n\r\n", 2, 200, ""},
      {"HTTP/1.1 204 No Content\r\n" + beyond + "\r\nConnection: close\r\n\r\n", 0, 204, ""},
      {"HTTP/1.1 304 Not Modified\r\n" + beyond + "\r\nConnection: close\r\n\r\n", 0, 304, ""},
      {"HTTP/1.1 100 Continue\r\n" + beyond + "\r\n\r\n" +
           httpReply(200, "OK", {}, "after the interim reply"),
       0, 200, "after the interim reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 30));
    server->route("/bodiless", c.reply);
    const Outcome outcome = fetch(url("/bodiless"), {.methodIndex = c.methodIndex});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.body, c.body);
    if (c.body.empty()) {
      EXPECT_THAT(outcome.headers, HasSubstr(beyond));
    }
  }
}

// What the server reads is one request, framed by the client: a caller's own
// length or transfer coding never reaches the wire.
TEST_F(WebRequestTest, FramingHeadersOfTheCallerAreLeftOut) {
  server->route("/frame", httpReply(200, "OK", {}, "framed"));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  const std::string encodings = "Accept-Encoding: " + decodedEncodings() + "\r\n";
  struct Case {
    int methodIndex;
    std::string block;
    std::string body;
    std::string onTheWire;
  };
  const Case cases[] = {
      {1, "Content-Length: 3", "12345678",
       "POST /frame HTTP/1.1\r\n" + host + encodings + "Content-Length: 8\r\n\r\n12345678"},
      {3, "transfer-encoding: chunked\r\nX-A: 1", "12345678",
       "PUT /frame HTTP/1.1\r\n" + host + "X-A: 1\r\n" + encodings +
           "Content-Length: 8\r\n\r\n12345678"},
      {1, "Content-Length: 100\r\nTransfer-Encoding: identity", "",
       "POST /frame HTTP/1.1\r\n" + host + encodings + "Content-Length: 0\r\n\r\n"},
      {0, "Content-Length: 5", "", "GET /frame HTTP/1.1\r\n" + host + encodings + "\r\n"},
      {2, "Content-Length: 8", "12345678", "HEAD /frame HTTP/1.1\r\n" + host + encodings + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onTheWire);
    server->clear();
    Text headers(c.block);
    int status = 0;
    call(url("/frame"), {.methodIndex = c.methodIndex,
                         .headers = &headers,
                         .statusCode = &status,
                         .byteBody = ByteArray(c.body),
                         .completeHeaders = false});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(onlyRequest().raw, c.onTheWire);
  }
}

TEST_F(WebRequestTest, RedirectsKeepOrChangeTheMethodAsHttpSays) {
  server->route("/target", httpReply(200, "OK", {}, "target"));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  const std::string encodings = "Accept-Encoding: " + decodedEncodings() + "\r\n";
  struct Case {
    int code;
    int methodIndex;
    std::string followedWith;  // method of the second request; its body is kept unless GET
  };
  const Case cases[] = {
      {303, 3, "GET"},  {303, 5, "GET"},    {303, 1, "GET"}, {303, 2, "HEAD"},
      {301, 1, "GET"},  {302, 1, "GET"},    {302, 3, "PUT"}, {301, 5, "DELETE"},
      {307, 1, "POST"}, {307, 5, "DELETE"}, {308, 3, "PUT"},
  };
  for (const Case& c : cases) {
    const std::string method = c.methodIndex == 1   ? "POST"
                               : c.methodIndex == 2 ? "HEAD"
                               : c.methodIndex == 3 ? "PUT"
                                                    : "DELETE";
    SCOPED_TRACE(method + " answered " + std::to_string(c.code));
    server->route("/see", httpReply(c.code, "Moved", {"Location: /target"}, ""));
    server->clear();
    const std::string body = "name=value";
    // Headers that describe the body go where the body goes, and only there.
    Text headers("Content-Type: text/plain\r\nContent-Language: en\r\nX-Kept: 1");
    int status = 0;
    call(url("/see"), {.methodIndex = c.methodIndex,
                       .headers = &headers,
                       .statusCode = &status,
                       .byteBody = ByteArray(body),
                       .completeHeaders = false});
    EXPECT_EQ(status, 200);
    const std::vector<ReceivedRequest> requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    const bool bodyKept = c.followedWith != "GET" && c.followedWith != "HEAD";
    const bool headKept = c.followedWith == "HEAD";
    EXPECT_EQ(
        requests[1].raw,
        c.followedWith + " /target HTTP/1.1\r\n" + host +
            (bodyKept || headKept ? "Content-Type: text/plain\r\nContent-Language: en\r\n" : "") +
            "X-Kept: 1\r\n" + encodings +
            (bodyKept ? "Content-Length: 10\r\n\r\n" + body : "\r\n"));
  }
}

TEST_F(WebRequestTest, RefererLeavesOutCredentialsAndFragment) {
  const std::string portText = std::to_string(port());
  const std::string local = "127.0.0.1:" + portText;
  // Another host name that lands on the same server.
  route({.connectTo = {"other.test:" + portText + ":127.0.0.1:" + portText}});
  server->route("/away",
                httpReply(302, "Found", {"Location: https://other.test:" + portText + "/ok"}, ""));
  struct Case {
    std::string url;
    std::string referer;
    std::size_t requests;
  };
  const Case cases[] = {
      {"https://user:pw@" + local + "/ok#part", "https://" + local + "/ok", 1},
      {"https://user@" + local + "/ok?q=1#a@b", "https://" + local + "/ok?q=1", 1},
      {"https://" + local + "/ok?mail=a@b", "https://" + local + "/ok?mail=a@b", 1},
      {"https://user:pw@" + local + "/away", "https://" + local + "/away", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    server->clear();
    Text headers;
    int status = 0;
    call(c.url, {.headers = &headers, .statusCode = &status});
    EXPECT_EQ(status, 200);
    EXPECT_THAT(str(headers), HasSubstr("\r\nReferer: " + c.referer + "\r\n"));
    const std::vector<ReceivedRequest> requests = server->requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_THAT(requests[0].linesNamed("Referer"), ElementsAre("Referer: " + c.referer));
    // The address's credentials reach its own host only.
    if (c.requests == 2) {
      EXPECT_THAT(requests[0].linesNamed("Authorization"),
                  ElementsAre("Authorization: Basic dXNlcjpwdw=="));
      EXPECT_THAT(requests[1].linesNamed("Host"), ElementsAre("Host: other.test:" + portText));
      EXPECT_THAT(requests[1].linesNamed("Authorization"), IsEmpty());
      // To another origin, the Referer is the first one's origin alone.
      EXPECT_THAT(requests[1].linesNamed("Referer"),
                  ElementsAre("Referer: https://" + local + "/"));
    }
  }
}

// The caller's credentials follow a redirect within the first address's
// scheme, host and port only.
TEST_F(WebRequestTest, CallersCredentialsStayWithTheFirstOrigin) {
  const std::string portText = std::to_string(port());
  route({.connectTo = {"other.test:" + portText + ":127.0.0.1:" + portText}});
  const std::vector<std::string> credentials = {"Authorization: Bearer token", "Cookie: sid=1"};
  const std::string local = url("/hop");
  const std::string named = "https://other.test:" + portText + "/hop";
  struct Case {
    std::string first;
    std::string location;
    bool kept;
  };
  const Case cases[] = {
      {local, "/ok", true},
      {local, "https://127.0.0.1:" + portText + "/ok", true},
      {local, "https://other.test:" + portText + "/ok", false},
      // Host names are compared without regard to letter case.
      {named, "https://OTHER.Test:" + portText + "/ok", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " to " + c.location);
    server->route("/hop", httpReply(302, "Found", {"Location: " + c.location}, ""));
    server->clear();
    Text cookies("sid=1");
    Text headers("Authorization: Bearer token");
    int status = 0;
    call(c.first, {.cookies = &cookies, .headers = &headers, .statusCode = &status});
    EXPECT_EQ(status, 200);
    const std::vector<ReceivedRequest> requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    auto credentialsOf = [](const ReceivedRequest& request) {
      std::vector<std::string> lines = request.linesNamed("Authorization");
      for (const std::string& line : request.linesNamed("Cookie")) lines.push_back(line);
      return lines;
    };
    EXPECT_EQ(credentialsOf(requests[0]), credentials);
    EXPECT_EQ(credentialsOf(requests[1]), c.kept ? credentials : std::vector<std::string>{});
  }
}

TEST_F(WebRequestTest, ProxyThatRefusesTheTunnelIsAnswered) {
  const Text proxy(std::string("127.0.0.1:") + std::to_string(server->proxyPort()));
  struct Case {
    int status;
    std::string reason;
    std::vector<std::string> headers;
  };
  const Case cases[] = {
      {407, "Proxy Authentication Required", {"Proxy-Authenticate: Basic realm=\"proxy\""}},
      {403, "Forbidden", {"X-Squid-Error: ERR_ACCESS_DENIED 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server->routeProxy(ServerReply().send(httpReply(c.status, c.reason, c.headers, "refused")));
    server->clear();
    const Outcome outcome =
        fetch(url("/ok"), {.proxy = proxy, .proxyUser = Text("u"), .proxyPassword = Text("p")});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.statusText, c.reason);
    EXPECT_EQ(outcome.headers, c.headers[0] + "\r\nContent-Length: 7\r\nConnection: close");
    // The client reads past the body of a refused tunnel without keeping it.
    EXPECT_EQ(outcome.body, "");
    EXPECT_EQ(server->proxyRequests().size(), 1u);
    EXPECT_THAT(server->requests(), IsEmpty());
  }
  server->routeProxy(ServerReply());
  EXPECT_EQ(fetch(url("/ok"), {.proxy = proxy}).body, "hello");
}

TEST_F(WebRequestTest, AddressCharactersWithoutMeaningAreEncodedControlBytesRefused) {
  server->route("/video", httpReply(200, "OK", {}, "video"));
  struct Case {
    std::string pathAndQuery;
    std::optional<std::string> requestLine;  // none: nothing is sent
  };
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
