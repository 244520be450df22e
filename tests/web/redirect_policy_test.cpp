/*
 * Tests the redirect rules in two ways. Pure functions decide whether a reply is followed, which
 * method and body come next, which caller headers stay with the first origin or travel with the
 * body, and what Referer each hop carries. The wire tests then run through LoopbackTest, where a
 * local server records every request so each hop's request line, headers and body can be compared.
 * They map extra host names onto the same server through connectTo and clear the server's record
 * before each case, because server->requests() accumulates across calls.
 */
#include "web/redirect_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/codepage.h"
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

// A reply is followed only when its status is 300 to 399 other than 304 and it has a non-empty
// Location.
TEST(RedirectPolicyTest, WhichRepliesAreFollowedAndWithWhichMethod) {
  EXPECT_TRUE(isFollowedRedirect(302, "/x"));
  EXPECT_TRUE(isFollowedRedirect(399, "/x"));
  EXPECT_FALSE(isFollowedRedirect(302, ""));
  EXPECT_FALSE(isFollowedRedirect(304, "/x"));
  EXPECT_FALSE(isFollowedRedirect(400, "/x"));
  EXPECT_FALSE(isFollowedRedirect(299, "/x"));

  struct Case {
    long status;
    std::string method;
    std::string after;
    bool bodyDropped;
  };
  // A 303 turns every method except HEAD into GET, GET included, and drops the body. A 301 or 302
  // turns only POST into GET. A 307 or 308 keeps the method and the body.
  const Case cases[] = {
      {303, "PUT", "GET", true},  {303, "POST", "GET", true},       {303, "HEAD", "HEAD", false},
      {303, "GET", "GET", true},  {301, "POST", "GET", true},       {302, "POST", "GET", true},
      {302, "PUT", "PUT", false}, {301, "DELETE", "DELETE", false}, {307, "POST", "POST", false},
      {308, "PUT", "PUT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    const RedirectMethod next = methodAfterRedirect(c.status, c.method);
    EXPECT_EQ(next.method, c.after);
    EXPECT_EQ(next.bodyDropped, c.bodyDropped);
  }
}

TEST(RedirectPolicyTest, HeadersThatStayBehind) {
  // Names are matched whole and without regard to case, so "cookie" and "HOST" match while
  // "Cookie2" and "X-Host" do not.
  for (const char* name : {"Authorization", "cookie", "HOST"}) {
    EXPECT_TRUE(staysWithFirstOrigin(name)) << name;
  }
  for (const char* name : {"Proxy-Authorization", "Cookie2", "X-Host", "Referer"}) {
    EXPECT_FALSE(staysWithFirstOrigin(name)) << name;
  }
  // A shared "Content" prefix is not enough. "Content" alone and "X-Content-Type" do not count as
  // describing the body.
  for (const char* name : {"Content-Type", "content-language", "Digest", "LAST-MODIFIED"}) {
    EXPECT_TRUE(describesBody(name)) << name;
  }
  for (const char* name : {"Content", "X-Content-Type", "Accept"}) {
    EXPECT_FALSE(describesBody(name)) << name;
  }
}

TEST(RedirectPolicyTest, RefererFollowsTheBrowsersDefaultPolicy) {
  struct Case {
    std::string referer;
    std::string target;
    std::string next;
  };
  // The port is compared as written, so a.test:8443 and a.test count as different origins. http
  // and https on the same host also differ.
  const Case cases[] = {
      // Within one origin: the whole address, without credentials and fragment.
      {"https://u:p@a.test/x?q=1#f", "https://a.test/y", "https://a.test/x?q=1"},
      {"https://a.test:443/x", "https://A.TEST/y", "https://a.test:443/x"},
      // To another origin: the origin alone.
      {"https://a.test/x?q=1", "https://b.test/y", "https://a.test/"},
      {"https://a.test:8443/x", "https://a.test/y", "https://a.test:8443/"},
      {"http://a.test/x", "https://a.test/x", "http://a.test/"},
      {"http://a.test/x", "http://b.test/x", "http://a.test/"},
      // A step down from https to http: nothing.
      {"https://a.test/x", "http://a.test/x", ""},
      {"https://a.test/x", "http://b.test/x", ""},
      // What is no http address is left out.
      {"about:blank", "https://a.test/", ""},
      {"not an address", "https://a.test/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.referer + " to " + c.target);
    EXPECT_EQ(refererForHop(c.referer, c.target), c.next);
  }
}

using RedirectHopTest = LoopbackTest;

// The caller's Referer on each hop, over the wire: within the origin, to
// another one, and down to plain http.
TEST_F(RedirectHopTest, RefererOfEachHopFollowsTheDefaultPolicy) {
  const std::string portText = std::to_string(port());
  const std::string plain = "http://127.0.0.1:" + std::to_string(server->plainPort());
  route({.connectTo = {"other.test:" + portText + ":127.0.0.1:" + portText}});
  server->route("/end", httpReply(200, "OK", {}, "end"));
  server->route("/same", httpReply(302, "Found", {"Location: /end?x=1"}, ""));
  server->route("/other", httpReply(302, "Found",
                                    {"Location: https://other.test:" + portText + "/back"}, ""));
  // Back to the first origin: the Referer stays as short as it became.
  server->route("/back", httpReply(302, "Found", {"Location: " + url("/end")}, ""));
  server->route("/down", httpReply(302, "Found", {"Location: " + plain + "/end"}, ""));
  struct Case {
    std::string path;
    std::vector<std::string> referers;  // of each request, "" for none
  };
  const std::string first = url("/same?q=1");
  // /other makes three requests. The hop to other.test cuts the Referer down to the first origin,
  // and the hop back keeps that short form. /down makes two requests, and the second goes to the
  // plain-http port with no Referer at all.
  const Case cases[] = {
      // The first request carries what the caller set, as it set it.
      {"/same?q=1", {first + "#part", first}},
      {"/other", {url("/other") + "#part", url("/"), url("/")}},
      {"/down", {url("/down") + "#part", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server->clear();
    int status = 0;
    Text headers("Referer: " + url(c.path) + "#part");
    EXPECT_EQ(str(call(url(c.path), {.headers = &headers, .statusCode = &status})), "end");
    EXPECT_EQ(status, 200);
    const std::vector<ReceivedRequest> requests = server->requests();
    ASSERT_EQ(requests.size(), c.referers.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(i);
      const std::string& expected = c.referers[i];
      EXPECT_EQ(requests[i].linesNamed("Referer"),
                expected.empty() ? std::vector<std::string>{}
                                 : std::vector<std::string>{"Referer: " + expected});
    }
  }
}

using RedirectFollowingTest = LoopbackTest;

TEST_F(RedirectFollowingTest, RedirectsAreFollowedUnlessForbidden) {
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
TEST_F(RedirectFollowingTest, RedirectsAreFollowedWhateverTheirBodyAndLocation) {
  const std::string found = "HTTP/1.1 302 Found\r\nLocation: ";
  // 70 << 20 is 73,400,320 bytes, the size the case name calls past the limit.
  const long long huge = (70LL << 20);
  struct Case {
    const char* what;
    ServerReply reply;
    std::string followedTo;  // request line of the second request
  };
  // A relative Location resolves against /dir/hop, which gives /dir/final?x=1 with the fragment
  // never sent. Blanks and UTF-8 bytes go out percent-encoded in lowercase hex. Blanks around the
  // first Location are trimmed, and any later Location is ignored.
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
    // The three-second timeout bounds the stalling case. Each case still expects the redirect to
    // have been followed.
    call(url("/dir/hop"), {.statusCode = &status, .timeoutSeconds = 3});
    const std::vector<ReceivedRequest> requests = server->requests();
    EXPECT_EQ(requests.size(), 2u);
    // Skips the indexing below when fewer than two requests arrived, so a failed case cannot read
    // past the vector.
    if (requests.size() != 2u) continue;
    EXPECT_EQ(requests[1].requestLine, c.followedTo);
    // Only /final has a route, so the other followed paths are expected to come back as 404.
    EXPECT_EQ(status, c.followedTo == "GET /final HTTP/1.1" ? 200 : 404);
  }
}

// The method after each redirect, and the headers that describe the body
// going where the body goes, and only there.
TEST_F(RedirectFollowingTest, RedirectsKeepOrChangeTheMethodAndTheBodysHeadersGoWithIt) {
  server->route("/target", httpReply(200, "OK", {}, "target"));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  const std::string encodings = "Accept-Encoding: " + decodedEncodings() + "\r\n";
  const std::string describing =
      "Content-Type: text/plain\r\nContent-Language: en\r\n"
      "Digest: sha-256=X48E9qOokqqrvdts8nOJRJN3OWDUoyWxBf7kbu9DBPE=\r\n"
      "Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n";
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
    // The methodIndex values 1, 2 and 3 stand for POST, HEAD and PUT, and every other index, such
    // as 5, stands for DELETE.
    const std::string method = c.methodIndex == 1   ? "POST"
                               : c.methodIndex == 2 ? "HEAD"
                               : c.methodIndex == 3 ? "PUT"
                                                    : "DELETE";
    SCOPED_TRACE(method + " answered " + std::to_string(c.code));
    server->route("/see", httpReply(c.code, "Moved", {"Location: /target"}, ""));
    server->clear();
    const std::string body = "name=value";
    Text headers(describing + "X-Kept: 1");
    int status = 0;
    call(url("/see"), {.methodIndex = c.methodIndex,
                       .headers = &headers,
                       .statusCode = &status,
                       .byteBody = ByteArray(body),
                       .completeHeaders = false});
    EXPECT_EQ(status, 200);
    const std::vector<ReceivedRequest> requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[0].raw, HasSubstr(describing));
    const bool bodyKept = c.followedWith != "GET" && c.followedWith != "HEAD";
    const bool headKept = c.followedWith == "HEAD";
    // The second request is compared byte for byte. The describing headers stay when the body is
    // kept and also after HEAD. "name=value" gives Content-Length 10. After a switch to GET, both
    // the body and its describing headers are gone.
    EXPECT_EQ(requests[1].raw, c.followedWith + " /target HTTP/1.1\r\n" + host +
                                   (bodyKept || headKept ? describing : "") + "X-Kept: 1\r\n" +
                                   encodings +
                                   (bodyKept ? "Content-Length: 10\r\n\r\n" + body : "\r\n"));
  }
}

TEST_F(RedirectFollowingTest, RefererLeavesOutCredentialsAndFragment) {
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
  // An "@" in the query or fragment does not count as credentials. In every case the Referer loses
  // the user part and the fragment.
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
    // The expectation shows that the headers Text passed in comes back holding the sent header
    // lines, including the Referer, with lines both before and after it.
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

// The caller's Host, Cookie and Authorization go only to the scheme, host and
// port of the first address: a port left out counts as the scheme's own, and
// host names are compared without regard to letter case.
TEST_F(RedirectFollowingTest, CallersHostAndCredentialsStayWithTheFirstOrigin) {
  const std::string portText = std::to_string(port());
  // Other names for the authority-signed server, with and without a port, so
  // that addresses can name other origins and still carry credentials.
  route(
      {.connectTo = {"first.test:443:127.0.0.1:" + portText, "other.test:443:127.0.0.1:" + portText,
                     "other.test:" + portText + ":127.0.0.1:" + portText}});
  const std::vector<std::string> callers = {"Host: custom.test", "Authorization: Bearer token",
                                            "Cookie: sid=1"};
  const std::string local = url("/hop");
  struct Case {
    std::string first;
    std::string location;
    std::vector<std::string> followed;  // Host, Authorization and Cookie of the second request
  };
  // The first four cases stay within one origin: a relative path, an explicit :443 equal to the
  // default, the same address spelled out, and a host differing only in case. The last two cross
  // origins, so Authorization and Cookie are dropped. Host then carries the port only when it is
  // not the default.
  const Case cases[] = {
      {"https://first.test/hop", "/ok", callers},
      {"https://first.test/hop", "https://first.test:443/ok", callers},
      {local, "https://127.0.0.1:" + portText + "/ok", callers},
      {"https://other.test:" + portText + "/hop", "https://OTHER.Test:" + portText + "/ok",
       callers},
      // To another origin, the client's own Host goes in place of the caller's.
      {"https://first.test/hop", "https://other.test/ok", {"Host: other.test"}},
      {local, "https://other.test:" + portText + "/ok", {"Host: other.test:" + portText}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " to " + c.location);
    server->route("/hop", httpReply(302, "Found", {"Location: " + c.location}, ""));
    server->clear();
    Text cookies("sid=1");
    Text headers("Host: custom.test\r\nAuthorization: Bearer token");
    int status = 0;
    // The cookies Text "sid=1" is expected to go out as "Cookie: sid=1", next to the caller's own
    // Host and Authorization.
    call(c.first, {.cookies = &cookies, .headers = &headers, .statusCode = &status});
    EXPECT_EQ(status, 200);
    const std::vector<ReceivedRequest> requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    auto sentOf = [](const ReceivedRequest& request) {
      std::vector<std::string> lines;
      for (const char* name : {"Host", "Authorization", "Cookie"}) {
        for (const std::string& line : request.linesNamed(name)) lines.push_back(line);
      }
      return lines;
    };
    EXPECT_EQ(sentOf(requests[0]), callers);
    EXPECT_EQ(sentOf(requests[1]), c.followed);
  }
}

}  // namespace
}  // namespace vendrake
