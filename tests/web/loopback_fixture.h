#pragma once

// The fixture of the web tests that go over the wire: one set of loopback
// servers for the suite, requests sent to the one whose certificate the test
// authority signed (so that those that carry cookies or credentials, whose
// certificate is always checked, reach it), and a call that checks the
// object-system pairs stay balanced.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/object_system.h"
#include "tests/support/local_server_suite.h"
#include "tests/support/text_print.h"
#include "web/web_request.h"

namespace vendrake {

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

// What a call through an object of the caller's own left behind.
struct Outcome {
  std::string body;
  std::string headers;
  int status = -1;
  std::string statusText;
};

inline Outcome fetch(const Text& url, WebRequestOptions options) {
  RequestObject own = RequestObject::create();
  Text responseHeaders("stale");
  int status = -1;
  options.responseHeaders = &responseHeaders;
  options.statusCode = &status;
  options.requestObject = own;
  const ByteArray body = webRequest(url, options);
  return {str(body), str(responseHeaders), status, str(own.statusText())};
}

inline Outcome fetch(const std::string& url, const WebRequestOptions& options = {}) {
  return fetch(Text(url), options);
}

class LoopbackTest : public LocalServerSuite {
 protected:
  static void SetUpTestSuite() {
    LocalServerSuite::SetUpTestSuite();
    server->route("/ok", httpReply(200, "OK", {"Content-Type: text/plain"}, "hello"));
    server->route("/moved", httpReply(302, "Found", {"Location: /final"}, "moved"));
    server->route("/final", httpReply(200, "OK", {"X-Final: yes"}, "arrived"));
    server->route("/slow", ServerReply().pause(5000).send(httpReply(200, "OK", {}, "late")));
    certified = server->certifiedServer();
  }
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
  static ByteArray call(const Text& address, const WebRequestOptions& options = {}) {
    const int depth = objectSystemDepth();
    ByteArray body = webRequest(address, options);
    EXPECT_EQ(objectSystemDepth(), depth);
    return body;
  }
  static ByteArray call(const std::string& address, const WebRequestOptions& options = {}) {
    return call(Text(address), options);
  }

  // The one request the server received since the last clear().
  static ReceivedRequest onlyRequest() {
    const std::vector<ReceivedRequest> requests = server->requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? ReceivedRequest{} : requests.back();
  }

  static inline CertifiedServer certified{};
};

}  // namespace vendrake
