// The edges of a request that a slip in the request code would move without
// any other test noticing: where redirects stop, which headers follow a hop,
// what the default Referer keeps, and which time-outs bound a request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/local_server.h"
#include "tests/support/text_print.h"
#include "web/request_object.h"
#include "web/web_request.h"

namespace vendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

class RequestEdgesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clearProxyEnvironment();
    server = new LocalServer();
    server->route("/ok", httpReply(200, "OK", {}, "hello"));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { server->clear(); }
  void TearDown() override { setRequestTestRouting({}); }

  // Host names that land on the server whose certificate the test authority
  // signed, so that addresses can name other origins, with or without a port,
  // and still carry credentials (which go only over a checked connection).
  static void routeNamesToCertified(const CertifiedServer& certified,
                                    const std::vector<std::string>& hostsAndPorts) {
    RequestTestRouting routing;
    for (const std::string& hostAndPort : hostsAndPorts) {
      routing.connectTo.push_back(hostAndPort + ":127.0.0.1:" + std::to_string(certified.port));
    }
    routing.caFile = certified.authorityFile;
    setRequestTestRouting(routing);
  }

  static inline LocalServer* server = nullptr;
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

// The caller's Host, Cookie and Authorization go only to the scheme, host and
// port of the first address, a port left out counting as the scheme's own.
TEST_F(RequestEdgesTest, CallersHostAndCredentialsStayWithTheFirstOrigin) {
  const CertifiedServer certified = server->certifiedServer();
  const std::string port = std::to_string(certified.port);
  routeNamesToCertified(certified, {"first.test:443", "other.test:443", "other.test:" + port});
  const std::vector<std::string> callers = {"Host: custom.test", "Authorization: Bearer token",
                                            "Cookie: sid=1"};
  struct Case {
    std::string first;
    std::string location;
    std::vector<std::string> followed;  // Host, Authorization and Cookie of the second request
  };
  const Case cases[] = {
      {"https://first.test/hop", "https://other.test/ok", {"Host: other.test"}},
      {"https://first.test/hop", "/ok", callers},
      {"https://first.test/hop", "https://first.test:443/ok", callers},
      {"https://127.0.0.1:" + port + "/hop",
       "https://other.test:" + port + "/ok",
       {"Host: other.test:" + port}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " to " + c.location);
    server->route("/hop", httpReply(302, "Found", {"Location: " + c.location}, ""));
    server->clear();
    Text cookies("sid=1");
    Text headers("Host: custom.test\r\nAuthorization: Bearer token");
    int status = 0;
    webRequest(Text(c.first), {.cookies = &cookies, .headers = &headers, .statusCode = &status});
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

TEST_F(RequestEdgesTest, HeadersOfTheBodyStayBehindWithIt) {
  server->route("/target", httpReply(200, "OK", {}, "target"));
  struct Case {
    int code;
    bool bodyKept;
  };
  const Case cases[] = {{303, false}, {307, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    server->route("/posted", httpReply(c.code, "Moved", {"Location: /target"}, ""));
    server->clear();
    Text headers(
        "Digest: sha-256=X48E9qOokqqrvdts8nOJRJN3OWDUoyWxBf7kbu9DBPE=\r\n"
        "Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\nX-Kept: 1");
    int status = 0;
    webRequest(Text(server->url("/posted")), {.methodIndex = 1,
                                              .headers = &headers,
                                              .statusCode = &status,
                                              .byteBody = ByteArray(std::string_view("name=value")),
                                              .completeHeaders = false});
    EXPECT_EQ(status, 200);
    const std::vector<ReceivedRequest> requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[0].linesNamed("Digest"), ElementsAre(HasSubstr("sha-256=")));
    const ReceivedRequest& followed = requests[1];
    EXPECT_EQ(followed.requestLine, c.bodyKept ? "POST /target HTTP/1.1" : "GET /target HTTP/1.1");
    EXPECT_EQ(followed.body, c.bodyKept ? "name=value" : "");
    EXPECT_EQ(followed.linesNamed("Digest").size(), c.bodyKept ? 1u : 0u);
    EXPECT_EQ(followed.linesNamed("Last-Modified").size(), c.bodyKept ? 1u : 0u);
    EXPECT_THAT(followed.linesNamed("X-Kept"), ElementsAre("X-Kept: 1"));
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
