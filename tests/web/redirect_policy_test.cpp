#include "web/redirect_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/text_print.h"
#include "tests/web/loopback_fixture.h"

namespace vendrake {
namespace {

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
  for (const char* name : {"Authorization", "cookie", "HOST"}) {
    EXPECT_TRUE(staysWithFirstOrigin(name)) << name;
  }
  for (const char* name : {"Proxy-Authorization", "Cookie2", "X-Host", "Referer"}) {
    EXPECT_FALSE(staysWithFirstOrigin(name)) << name;
  }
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
  const Case cases[] = {
      {"/same?q=1", {first, first}},
      {"/other", {url("/other"), url("/"), url("/")}},
      {"/down", {url("/down"), ""}},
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
      // The first request carries what the caller set, as it set it.
      const std::string expected = i == 0 ? url(c.path) + "#part" : c.referers[i];
      EXPECT_EQ(requests[i].linesNamed("Referer"),
                expected.empty() ? std::vector<std::string>{}
                                 : std::vector<std::string>{"Referer: " + expected});
    }
  }
}

}  // namespace
}  // namespace vendrake
