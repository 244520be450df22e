#pragma once

// The fixture of the web tests that go over the wire: one set of loopback
// servers for the suite, requests sent to the one whose certificate the test
// authority signed (so that those that carry cookies or credentials, whose
// certificate is always checked, reach it), and a call that checks the
// object-system pairs stay balanced.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "runtime/object_system.h"
#include "tests/support/local_server.h"
#include "web/web_request.h"

namespace vendrake {

class LoopbackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The proxy variables act as the request object's default; none of the
    // machine's may reach these tests.
    clearProxyEnvironment();
    server = new LocalServer();
    certified = server->certifiedServer();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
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
  static ByteArray call(const std::string& address, const WebRequestOptions& options = {}) {
    const int depth = objectSystemDepth();
    ByteArray body = webRequest(Text(address), options);
    EXPECT_EQ(objectSystemDepth(), depth);
    return body;
  }

  static inline LocalServer* server = nullptr;
  static inline CertifiedServer certified{};
};

}  // namespace vendrake
