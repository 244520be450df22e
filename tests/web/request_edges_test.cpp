// The edges of a request that a slip in the request code would move without
// any other test noticing: where redirects stop, which replies are followed,
// what the default Referer keeps, and which time-outs bound a request. Which
// headers follow a hop: redirect_policy_test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/local_server_suite.h"
#include "tests/support/text_print.h"
#include "web/request_object.h"
#include "web/web_request.h"

namespace vendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

class RequestEdgesTest : public LocalServerSuite {
 protected:
  static void SetUpTestSuite() {
    LocalServerSuite::SetUpTestSuite();
    server->route("/ok", httpReply(200, "OK", {}, "hello"));
  }
  void SetUp() override { server->clear(); }
  void TearDown() override { setRequestTestRouting({}); }
};

TEST_F(RequestEdgesTest, RedirectsEndAfterTenHops) {
  // /r10 leads to /r0 in ten hops; /loop leads to itself.
  for (int hop = 1; hop <= 10; ++hop) {
    server->route("/r" + std::to_string(hop),
                  httpReply(302, "Found", {"Location: /r" + std::to_string(hop - 1)}, ""));
  }
  server->route("/r0", httpReply(200, "OK", {}, "arrived"));
  server->route("/loop", httpReply(302, "Found", {"Location: /loop"}, "again"));
  struct Case {
    std::string path;
    std::size_t requests;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/r10", 11, 200, "arrived"},
      // The first request and ten redirects, then the call fails.
      {"/loop", 11, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server->clear();
    int status = -1;
    const ByteArray body = webRequest(Text(server->url(c.path)), {.statusCode = &status});
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(str(body), c.body);
    EXPECT_EQ(server->requests().size(), c.requests);
  }
}

TEST_F(RequestEdgesTest, ALocationOutsideARedirectIsNotFollowed) {
  struct Case {
    int status;
    std::string reason;
    std::string body;
  };
  const Case cases[] = {
      {201, "Created", "made"},
      {304, "Not Modified", ""},
      {400, "Bad Request", "bad"},
      {500, "Internal Server Error", "broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server->route("/located", httpReply(c.status, c.reason, {"Location: /ok"}, c.body));
    server->clear();
    int status = 0;
    Text responseHeaders;
    const ByteArray body = webRequest(Text(server->url("/located")),
                                      {.responseHeaders = &responseHeaders, .statusCode = &status});
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(str(body), c.body);
    EXPECT_THAT(str(responseHeaders), HasSubstr("Location: /ok"));
    EXPECT_EQ(server->requests().size(), 1u);
  }
}

TEST_F(RequestEdgesTest, RefererOfAnAddressWithAQueryAndNoPath) {
  // The authority ends at the first '/' or '?': an '@' in the query is no
  // user information, and the user information before the host is left out.
  server->route("/", httpReply(200, "OK", {}, "root"));
  const std::string local = "127.0.0.1:" + std::to_string(server->port());
  struct Case {
    std::string url;
    std::string referer;
  };
  const Case cases[] = {
      {"https://user@" + local + "?mail=a@b", "https://" + local + "?mail=a@b"},
      {"https://user:pw@" + local + "?mail=a@b/c", "https://" + local + "?mail=a@b/c"},
      {"https://" + local + "?mail=a@b", "https://" + local + "?mail=a@b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    server->clear();
    Text headers;
    int status = 0;
    webRequest(Text(c.url), {.headers = &headers, .statusCode = &status});
    EXPECT_EQ(status, 200);
    EXPECT_THAT(str(headers), HasSubstr("\r\nReferer: " + c.referer + "\r\n"));
    const std::vector<ReceivedRequest> requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0].linesNamed("Referer"), ElementsAre("Referer: " + c.referer));
  }
}

// The slow rows, each on a thread of its own so that they wait together.
TEST_F(RequestEdgesTest, TimeOutsBoundTheSetUpAndTheDefaultIsFifteenSeconds) {
  struct Result {
    int status = -1;
    std::string body;
    double seconds = 0;
  };
  auto timed = [](const std::string& url, int timeoutSeconds, std::optional<RequestObject> own) {
    Result result;
    const auto start = Clock::now();
    result.body = str(webRequest(Text(url), {.statusCode = &result.status,
                                             .timeoutSeconds = timeoutSeconds,
                                             .requestObject = std::move(own)}));
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
  };
  // Name resolution, connection and TLS set-up share one clock, bounded by the
  // larger of the resolve and connect limits: against a listener that never
  // answers the TLS handshake, 100 ms and 2 s give 2 s either way round.
  const std::string silent = "https://127.0.0.1:" + std::to_string(server->silentPort()) + "/";
  struct SetUpCase {
    int resolveMs;
    int connectMs;
  };
  const SetUpCase setUpCases[] = {{100, 2000}, {2000, 100}};
  std::vector<std::future<Result>> setUps;
  for (const SetUpCase& c : setUpCases) {
    RequestObject own = RequestObject::create();
    own.setTimeouts(c.resolveMs, c.connectMs, 2000, 2000);
    setUps.push_back(std::async(std::launch::async, timed, silent, -1, own));
  }
  // A reply that keeps silent for 17 s: 0 and any value below 1 mean the
  // default of 15 s, not "no bound".
  server->route("/pause", ServerReply().pause(17000).send(httpReply(200, "OK", {}, "late")));
  std::vector<std::future<Result>> defaults;
  for (const int seconds : {0, -5}) {
    defaults.push_back(
        std::async(std::launch::async, timed, server->url("/pause"), seconds, std::nullopt));
  }

  for (std::size_t i = 0; i < setUps.size(); ++i) {
    SCOPED_TRACE("resolve " + std::to_string(setUpCases[i].resolveMs) + " ms, connect " +
                 std::to_string(setUpCases[i].connectMs) + " ms");
    const Result result = setUps[i].get();
    EXPECT_EQ(result.status, 0);
    EXPECT_GE(result.seconds, 1.5);
    EXPECT_LT(result.seconds, 10.0);
  }
  for (std::size_t i = 0; i < defaults.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "time-out 0" : "time-out -5");
    const Result result = defaults[i].get();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.body, "");
    EXPECT_GE(result.seconds, 14.0);
  }
}

}  // namespace
}  // namespace vendrake
