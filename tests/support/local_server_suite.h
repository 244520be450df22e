#pragma once

#include <gtest/gtest.h>

#include "tests/support/local_server.h"

namespace vendrake {

// A test suite whose tests share one set of loopback servers: started before
// the suite's first test, stopped after its last. The machine's proxy
// variables act as the request object's default, so none of them may reach
// these tests.
class LocalServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clearProxyEnvironment();
    server = new LocalServer();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  static inline LocalServer* server = nullptr;
};

}  // namespace vendrake
