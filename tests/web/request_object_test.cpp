/*
 * Drives RequestObject against the suite's local server, which serves a self-signed certificate. A
 * request is set up by open, then setOption and setRequestHeader, then send, after which status,
 * statusText, the body and the headers can be read. The tests cover certificate checks, how long a
 * reply stays readable, how header lines are shaped, which opens are refused and an empty object.
 * Test routing set in a test is reset in TearDown so that it cannot reach the next test.
 */
#include "web/request_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/local_server_suite.h"
#include "tests/support/text_print.h"

namespace vendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RequestObjectTest : public LocalServerSuite {
 protected:
  static void SetUpTestSuite() {
    LocalServerSuite::SetUpTestSuite();
    // The status is 404, so a 404 with this body proves the request got through certificate
    // checks. Status 0 means it did not.
    server->route("/ok", httpReply(404, "Not Found", {"X-A: 1", "X-B: two words"}, "missing"));
  }
  void SetUp() override { server->clear(); }
  void TearDown() override { setRequestTestRouting({}); }
};

TEST_F(RequestObjectTest, CertificateChecksAreSkippedOnlyAsAsked) {
  // The server's certificate is self-signed for localhost and 127.0.0.1.
  const std::string port = std::to_string(server->port());
  // Sends wrong.example on the server's port to 127.0.0.1. A name that does not match the
  // certificate can then be tried without a real lookup.
  setRequestTestRouting({.connectTo = {"wrong.example:" + port + ":127.0.0.1:" + port}});
  // These flags pass the unknown issuer, the usage and the dates but not the name. So localhost is
  // accepted and wrong.example is not.
  constexpr int chain = kIgnoreUnknownCa | kIgnoreWrongUsage | kIgnoreCertDateInvalid;
  struct Case {
    std::optional<int> flags;
    std::string host;
    bool accepted;
  };
  const Case cases[] = {
      {std::nullopt, "127.0.0.1", false},
      {0, "127.0.0.1", false},
      {kIgnoreCertNameInvalid, "127.0.0.1", false},
      {kIgnoreUnknownCa, "127.0.0.1", false},
      {chain, "localhost", true},
      {chain, "wrong.example", false},
      {kIgnoreAllCertErrors, "wrong.example", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags.value_or(-1) << " " << c.host);
    RequestObject request = RequestObject::create();
    request.open(Text("GET"), Text("https://" + c.host + ":" + port + "/ok"));
    if (c.flags) request.setOption(kOptionSslErrorIgnoreFlags, *c.flags);
    request.send();
    EXPECT_EQ(request.status(), c.accepted ? 404 : 0);
    EXPECT_EQ(str(request.responseBody()), c.accepted ? "missing" : "");
  }
}

TEST_F(RequestObjectTest, ReplyIsReadUntilTheNextOpen) {
  RequestObject request = RequestObject::create();
  request.open(Text("GET"), Text(server->url("/ok")));
  request.setOption(kOptionSslErrorIgnoreFlags, kIgnoreAllCertErrors);
  request.send();
  EXPECT_EQ(request.status(), 404);
  EXPECT_EQ(str(request.statusText()), "Not Found");
  EXPECT_EQ(str(request.responseBody()), "missing");
  // The status line is not part of the block. The lines are joined with CRLF, without a trailing
  // separator or blank line.
  EXPECT_EQ(str(request.allResponseHeaders()),
            "X-A: 1\r\nX-B: two words\r\nContent-Length: 7\r\nConnection: close");
  // Reading is repeatable until the body is handed over.
  EXPECT_EQ(str(request.responseBody()), "missing");
  // takeResponseBody hands the body out, and later reads find it empty.
  EXPECT_EQ(str(request.takeResponseBody()), "missing");
  EXPECT_EQ(str(request.responseBody()), "");

  // A copy is a second reference to the same object.
  RequestObject copy = request;
  // release empties only this handle. The copy still reaches the object and its reply.
  request.release();
  EXPECT_TRUE(request.empty());
  EXPECT_EQ(copy.status(), 404);
  // A new open drops the previous reply's status, body, headers and reason before anything is
  // sent.
  copy.open(Text("GET"), Text(server->url("/ok")));
  EXPECT_EQ(copy.status(), 0);
  EXPECT_EQ(str(copy.responseBody()), "");
  EXPECT_EQ(str(copy.allResponseHeaders()), "");
  EXPECT_EQ(str(copy.statusText()), "");
}

// Whatever spacing the server uses, each header comes back as "name: value".
TEST_F(RequestObjectTest, ResponseHeaderLinesComeBackAsNameColonBlankValue) {
  struct Case {
    std::vector<std::string> sent;
    std::string block;
  };
  // Blanks and tabs around a value are trimmed and one blank follows the colon. An empty value
  // keeps that blank, and a folded line joins with a single space.
  const Case cases[] = {
      {{"Set-Cookie:a=1"}, "Set-Cookie: a=1"},
      {{"X-A:  \t1 \t"}, "X-A: 1"},
      {{"X-Empty:"}, "X-Empty: "},
      {{"X-Fold: a", "  b"}, "X-Fold: a b"},
      // A continuation of blanks only adds nothing.
      {{"X-Fold: a", " \t"}, "X-Fold: a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.front());
    server->route("/shape", httpReply(200, "OK", c.sent, ""));
    RequestObject request = RequestObject::create();
    request.open(Text("GET"), Text(server->url("/shape")));
    request.setOption(kOptionSslErrorIgnoreFlags, kIgnoreAllCertErrors);
    request.send();
    EXPECT_EQ(request.status(), 200);
    EXPECT_EQ(str(request.allResponseHeaders()),
              c.block + "\r\nContent-Length: 0\r\nConnection: close");
  }
}

TEST_F(RequestObjectTest, OpenRejectsWhatCannotGoOnTheWire) {
  const std::string url = server->url("/ok");
  struct Case {
    std::string method;
    std::string url;
    bool async;
  };
  // Only the first row is well formed, and it asks for asynchronous mode, which yields no reply
  // either. Each other row breaks the method or the URL: a blank, a line break, an empty method or
  // URL, no scheme, a scheme other than http(s), or a trailing tab.
  const Case cases[] = {
      {"GET", url, true},
      {"GE T", url, false},
      {"GET\r\nX-Evil: 1", url, false},
      {"", url, false},
      {"GET", "", false},
      {"GET", "127.0.0.1:" + std::to_string(server->port()) + "/ok", false},
      {"GET", "ftp://127.0.0.1/", false},
      {"GET", url + "\t", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    RequestObject request = RequestObject::create();
    request.open(Text(c.method), Text(c.url), c.async);
    request.setOption(kOptionSslErrorIgnoreFlags, kIgnoreAllCertErrors);
    // The later calls still run after a refused open and must not send anything.
    request.setRequestHeader(Text("X-A"), Text("1"));
    request.send();
    EXPECT_EQ(request.status(), 0);
    EXPECT_TRUE(request.responseBody().empty());
  }
  // Not one of the rows produced a request on the wire.
  EXPECT_THAT(server->requests(), IsEmpty());
}

TEST_F(RequestObjectTest, HeadersReplaceByNameAndProxyAuthorizationStaysOffTheServer) {
  RequestObject request = RequestObject::create();
  request.open(Text("GET"), Text(server->url("/ok")));
  request.setOption(kOptionSslErrorIgnoreFlags, kIgnoreAllCertErrors);
  request.setRequestHeader(Text("X-Same"), Text("1"));
  // Names match without regard to case. The later call replaces the earlier value and also brings
  // its own spelling of the name.
  request.setRequestHeader(Text("x-same"), Text("2"));
  request.setRequestHeader(Text("X-Empty"), Text(""));
  request.setRequestHeader(Text("X-Blanks"), Text("   "));
  request.setRequestHeader(Text("Proxy-Authorization"), Text("Basic dTpw"));
  request.send();
  ASSERT_EQ(request.status(), 404);
  const std::vector<ReceivedRequest> received = server->requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_THAT(received[0].linesNamed("X-Same"), ElementsAre("x-same: 2"));
  // Empty and all-blank values both go out as the bare name and a colon.
  EXPECT_THAT(received[0].linesNamed("X-Empty"), ElementsAre("X-Empty:"));
  EXPECT_THAT(received[0].linesNamed("X-Blanks"), ElementsAre("X-Blanks:"));
  // The header is accepted by setRequestHeader but does not reach the server.
  EXPECT_THAT(received[0].linesNamed("Proxy-Authorization"), IsEmpty());
}

TEST_F(RequestObjectTest, EmptyReferenceYieldsEmptyResults) {
  // Default construction makes an empty reference. Every call below on it does nothing and sends
  // nothing.
  RequestObject request;
  request.setTimeouts(1, 1, 1, 1);
  request.setProxy(kProxyNamed, Text("127.0.0.1:1"));
  request.open(Text("GET"), Text(server->url("/ok")));
  request.setOption(kOptionEnableRedirects, 0);
  request.setRequestHeader(Text("X-A"), Text("1"));
  request.send(ByteArray("body"));
  EXPECT_TRUE(request.empty());
  EXPECT_TRUE(request.responseBody().empty());
  EXPECT_TRUE(request.takeResponseBody().empty());
  EXPECT_EQ(str(request.allResponseHeaders()), "");
  EXPECT_EQ(request.status(), 0);
  EXPECT_EQ(str(request.statusText()), "");
  EXPECT_THAT(server->requests(), IsEmpty());
}

}  // namespace
}  // namespace vendrake
