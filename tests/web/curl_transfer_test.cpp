#include "web/curl_transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef VENDRAKE_HAVE_BROTLI_ENCODER
#include <brotli/encode.h>
#endif
#ifdef VENDRAKE_HAVE_ZSTD_ENCODER
#include <zstd.h>
#endif

#include "runtime/codepage.h"
#include "tests/support/test_resolver.h"
#include "tests/support/text_print.h"
#include "tests/web/loopback_fixture.h"

namespace vendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

using ::testing::HasSubstr;

// zlib's deflate in the given window form: 15 + 16 is gzip, 15 is the zlib
// wrapper that HTTP calls deflate.
std::string compressed(std::string_view bytes, int windowBits) {
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The body in each content coding this build decodes and the test can make,
// as it travels.
std::vector<std::pair<std::string, std::string>> encodedForms(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> forms = {
      {"gzip", compressed(body, 15 + 16)},
      {"deflate", compressed(body, 15)},
  };
  const std::string decoded = decodedEncodings();
#ifdef VENDRAKE_HAVE_BROTLI_ENCODER
  if (decoded.find("br") != std::string::npos) {
    std::string wire(BrotliEncoderMaxCompressedSize(body.size()), '\0');
    std::size_t size = wire.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                      BROTLI_DEFAULT_MODE, body.size(),
                                      reinterpret_cast<const uint8_t*>(body.data()), &size,
                                      reinterpret_cast<uint8_t*>(wire.data())));
    wire.resize(size);
    forms.emplace_back("br", wire);
  }
#endif
#ifdef VENDRAKE_HAVE_ZSTD_ENCODER
  if (decoded.find("zstd") != std::string::npos) {
    std::string wire(ZSTD_compressBound(body.size()), '\0');
    const std::size_t size = ZSTD_compress(wire.data(), wire.size(), body.data(), body.size(), 3);
    EXPECT_FALSE(ZSTD_isError(size));
    wire.resize(size);
    forms.emplace_back("zstd", wire);
  }
#endif
  return forms;
}

// 70 MiB of zeros as gzip, built a block at a time: about 70 KB.
std::string gzipBomb() {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY),
            Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  std::string buffer(1 << 16, '\0');
  for (int block = 0; block < 70; ++block) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(zeros.size());
    const int flush = block == 69 ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKilobytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == name + ":") {
      long kilobytes = 0;
      status >> kilobytes;
      return kilobytes;
    }
  }
  return -1;
}

class CurlTransferTest : public LoopbackTest {
 protected:
  // Connections are kept for the whole process under the key of their
  // settings; a time-out no other test uses gives a test a pool of its own.
  static int freshTimeoutSeconds() {
    static std::atomic<int> next{100};
    return next++;
  }
};

TEST_F(CurlTransferTest, ConnectionIsKeptForTheNextRequestWithTheSameSettingsOnly) {
  server->route("/kept", ServerReply().send(httpKeptReply(200, "OK", {}, "kept")).keepOpen());
  const int seconds = freshTimeoutSeconds();
  for (int i = 0; i < 3; ++i) {
    int status = 0;
    EXPECT_EQ(str(call(url("/kept"), {.statusCode = &status, .timeoutSeconds = seconds})), "kept");
    EXPECT_EQ(status, 200);
  }
  EXPECT_EQ(server->accepts(), 1);
  EXPECT_EQ(server->requests().size(), 3u);

  // Another time-out, or a certificate check, is another connection.
  call(url("/kept"), {.timeoutSeconds = freshTimeoutSeconds()});
  EXPECT_EQ(server->accepts(), 2);
  call(url("/kept"), {.timeoutSeconds = seconds, .verifyCertificate = true});
  EXPECT_EQ(server->accepts(), 3);
  // Through a proxy: the proxy's own connection to the server.
  const std::string proxy = "127.0.0.1:" + std::to_string(server->proxyPort());
  EXPECT_EQ(str(call(url("/kept"), {.proxy = Text(proxy), .timeoutSeconds = seconds})), "kept");
  EXPECT_EQ(server->accepts(), 4);
  EXPECT_EQ(server->proxyRequests().size(), 1u);
  // The first connection is still there for the first settings.
  call(url("/kept"), {.timeoutSeconds = seconds});
  EXPECT_EQ(server->accepts(), 4);
}

// A server may send bytes nobody asked for on a connection while it is kept:
// taken for the next request's reply, they would put every later reply one
// behind. Such a connection is left for a new one.
TEST_F(CurlTransferTest, ConnectionWithUnaskedBytesIsNotReused) {
  server->route("/first", ServerReply()
                              .send(httpKeptReply(200, "OK", {}, "first"))
                              .send(httpKeptReply(200, "OK", {}, "stray"))
                              .mark()
                              .keepOpen());
  for (const char* path : {"/second", "/third"}) {
    server->route(path, ServerReply().send(httpKeptReply(200, "OK", {}, path + 1)).keepOpen());
  }
  const int seconds = freshTimeoutSeconds();
  EXPECT_EQ(str(call(url("/first"), {.timeoutSeconds = seconds})), "first");
  // The stray reply has been sent (over loopback: it is waiting at the client).
  for (int wait = 0; wait < 1000 && server->marks() < 1; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server->marks(), 1);
  EXPECT_EQ(str(call(url("/second"), {.timeoutSeconds = seconds})), "second");
  EXPECT_EQ(str(call(url("/third"), {.timeoutSeconds = seconds})), "third");
  // The new connection was kept for the third request.
  EXPECT_EQ(server->accepts(), 2);
}

TEST_F(CurlTransferTest, CredentialsGoOnlyOverACheckedConnection) {
  server->route("/kept", ServerReply().send(httpKeptReply(200, "OK", {}, "kept")).keepOpen());
  const int seconds = freshTimeoutSeconds();
  Text cookies("sid=1");
  int status = 0;
  // Unchecked, then with a cookie: a connection of its own, checked against
  // the test authority, then the unchecked one again.
  call(url("/kept"), {.timeoutSeconds = seconds});
  EXPECT_EQ(server->accepts(), 1);
  EXPECT_EQ(str(call(url("/kept"),
                     {.cookies = &cookies, .statusCode = &status, .timeoutSeconds = seconds})),
            "kept");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(server->accepts(), 2);
  call(url("/kept"), {.timeoutSeconds = seconds});
  EXPECT_EQ(server->accepts(), 2);

  // Servers whose certificate fails one check: a request without credentials
  // goes through with the checks off, one with a cookie or an Authorization
  // header reaches nothing. The chain and the name each count alone: a
  // certificate the trusted test authority signed for other names fails too.
  const std::string portText = std::to_string(port());
  struct Server {
    const char* what;
    RequestTestRouting routing;
    std::string address;
  };
  const Server servers[] = {
      {"self-signed", {}, server->url("/kept")},
      {"signed for other names",
       {.connectTo = {"unnamed.test:" + portText + ":127.0.0.1:" + portText},
        .caFile = certified.authorityFile},
       "https://unnamed.test:" + portText + "/kept"},
  };
  struct Case {
    const char* name;
    WebRequestOptions options;
  };
  for (const Server& s : servers) {
    SCOPED_TRACE(s.what);
    setRequestTestRouting(s.routing);
    server->clear();
    EXPECT_EQ(str(call(s.address, {.statusCode = &status, .timeoutSeconds = seconds})), "kept");
    EXPECT_EQ(status, 200);
    cookies = Text("sid=1");
    Text authorization("Authorization: Bearer secret");
    const Case cases[] = {
        {"cookie", {.cookies = &cookies}},
        {"empty cookie text", {.cookies = &cookies}},
        {"authorization", {.headers = &authorization}},
    };
    for (Case c : cases) {
      SCOPED_TRACE(c.name);
      if (std::string(c.name) == "empty cookie text") cookies = Text();
      c.options.statusCode = &status;
      c.options.timeoutSeconds = seconds;
      EXPECT_EQ(str(call(s.address, c.options)), "");
      EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(server->requests().size(), 1u);
  }
}

TEST_F(CurlTransferTest, TwoThreadsRequestAtOnce) {
  server->route("/slow-kept",
                ServerReply().pause(200).send(httpKeptReply(200, "OK", {}, "both")).keepOpen());
  const int seconds = freshTimeoutSeconds();
  std::atomic<int> good{0};
  auto work = [&] {
    for (int i = 0; i < 3; ++i) {
      int status = 0;
      const ByteArray body =
          webRequest(Text(url("/slow-kept")), {.statusCode = &status, .timeoutSeconds = seconds});
      if (status == 200 && str(body) == "both") ++good;
    }
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  EXPECT_EQ(good.load(), 6);
  EXPECT_EQ(server->requests().size(), 6u);
  // One connection for each thread at most, then kept.
  EXPECT_LE(server->accepts(), 2);
}

TEST_F(CurlTransferTest, CompressedRepliesGiveTheBodyAsSent) {
  std::string body;
  for (int i = 0; i < 2000; ++i)
    body += "{\"rpid\":" + std::to_string(i * 7919) + ",\"m\":\"评论\"}";
  struct Case {
    std::string encoding;
    std::string wire;
  };
  std::vector<Case> cases = {{"", body}};
  for (const auto& [encoding, wire] : encodedForms(body)) cases.push_back({encoding, wire});
  // Deflate as some servers send it, without the zlib wrapper (and the name
  // in other letters), and two codings applied one after the other.
  cases.push_back({"Deflate", compressed(body, -15)});
  cases.push_back({"deflate, gzip", compressed(compressed(body, 15), 15 + 16)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding.empty() ? "identity" : c.encoding);
    std::vector<std::string> headers;
    if (!c.encoding.empty()) headers.push_back("Content-Encoding: " + c.encoding);
    server->route("/packed", httpReply(200, "OK", headers, c.wire));
    Text responseHeaders;
    int status = 0;
    EXPECT_EQ(
        str(call(url("/packed"), {.responseHeaders = &responseHeaders, .statusCode = &status})),
        body);
    EXPECT_EQ(status, 200);
    // The headers are the server's: the encoding and the length that travelled.
    EXPECT_THAT(str(responseHeaders),
                HasSubstr("Content-Length: " + std::to_string(c.wire.size())));
    if (!c.encoding.empty()) {
      EXPECT_THAT(str(responseHeaders), HasSubstr("Content-Encoding: " + c.encoding));
      EXPECT_LT(c.wire.size(), body.size() / 4);
    }
    // A caller that asks for an encoding itself gets the body as it travelled.
    Text own("Accept-Encoding: gzip");
    EXPECT_EQ(str(call(url("/packed"), {.headers = &own})), c.wire);
  }
  // What the request asks for: gzip and deflate at least, which every
  // build decodes (the rows above), and nothing this client cannot decode.
  std::vector<std::string> asked;
  const std::string encodings = decodedEncodings();
  for (std::string_view rest = encodings; !rest.empty();) {
    const std::size_t comma = rest.find(", ");
    asked.emplace_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  EXPECT_THAT(asked, ::testing::IsSupersetOf({"gzip", "deflate"}));
  EXPECT_THAT(asked, ::testing::Each(::testing::AnyOf("gzip", "deflate", "br", "zstd")));
}

// A compressed body that does not decode to the end of its stream is no reply,
// even when its length header matches what was sent and its first half
// decodes to records that look whole.
TEST_F(CurlTransferTest, CompressedReplyCutShortOrCorruptFails) {
  std::string body;
  for (int i = 0; i < 20; ++i) {
    body += "{\"rpid\":" + std::to_string(i * 7919) + ",\"uname\":\"user" + std::to_string(i) +
            "\",\"message\":\"comment number " + std::to_string(i) + "\"},";
  }
  struct Case {
    std::string what;
    std::string encoding;
    std::string wire;
    std::string body;  // empty: the request fails
  };
  std::vector<Case> cases;
  for (const auto& [encoding, wire] : encodedForms(body)) {
    cases.push_back({encoding + " cut in half", encoding, wire.substr(0, wire.size() / 2), ""});
  }
  std::string corrupt = compressed(body, 15 + 16);
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  cases.push_back({"gzip corrupt", "gzip", corrupt, ""});
  cases.push_back({"a coding not asked for", "compress", body, ""});
  // Whole streams that pass: gzip members one after another, and no bytes.
  cases.push_back({"two gzip members", "gzip",
                   compressed(body, 15 + 16) + compressed("tail", 15 + 16), body + "tail"});
  cases.push_back({"no body", "gzip", "", ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->route("/packed", httpReply(200, "OK", {"Content-Encoding: " + c.encoding}, c.wire));
    Text responseHeaders;
    int status = -1;
    EXPECT_EQ(
        str(call(url("/packed"), {.responseHeaders = &responseHeaders, .statusCode = &status})),
        c.body);
    const bool whole = !c.body.empty() || c.wire.empty();
    EXPECT_EQ(status, whole ? 200 : 0);
    EXPECT_EQ(str(responseHeaders).empty(), !whole);
  }
}

TEST_F(CurlTransferTest, CompressedReplyThatUnpacksPastTheLimitFailsWithinIt) {
  const std::string bomb = gzipBomb();
  ASSERT_LT(bomb.size(), 100u * 1024);
  server->route("/bomb", httpReply(200, "OK", {"Content-Encoding: gzip"}, bomb));
#if defined(__SANITIZE_ADDRESS__)
  const bool measured = false;  // the sanitizer keeps freed blocks resident
#else
  // Resets the peak of the resident set to what is resident now.
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5" << std::flush;
  const bool measured = clearRefs.good();
#endif
  const long before = statusKilobytes("VmRSS");
  int status = -1;
  Text responseHeaders("stale");
  EXPECT_TRUE(
      call(url("/bomb"), {.responseHeaders = &responseHeaders, .statusCode = &status}).empty());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(str(responseHeaders), "");
  if (measured) {
    const long growthKilobytes = statusKilobytes("VmHWM") - before;
    EXPECT_LT(growthKilobytes, static_cast<long>(kMaxResponseBodyBytes / 1024) + 12 * 1024);
  }
}

// The limits hold per step, and the request with its redirects ends within
// their sum (1 s to set up, 1 s to send, 1 s to receive: 3 s).
TEST_F(CurlTransferTest, RequestEndsAtOneDeadlineHoweverItsStepsKeepInsideTheirLimits) {
  for (int hop = 1; hop <= 5; ++hop) {
    server->route("/chain" + std::to_string(hop),
                  ServerReply().pause(800).send(
                      httpReply(302, "Found", {"Location: /chain" + std::to_string(hop + 1)}, "")));
  }
  server->route("/chain6", httpReply(200, "OK", {}, "end"));
  ServerReply trickle;
  trickle.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\n");
  for (int i = 0; i < 6; ++i) trickle.pause(800).send("t");
  server->route("/trickle-slowly", trickle);

  struct Case {
    std::string path;
    std::string body;  // empty: ends at the deadline
  };
  const Case cases[] = {
      {"/chain5", "end"},  // two hops: 1.6 s
      {"/chain1", ""},     // six: 4.8 s
      {"/trickle-slowly", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int status = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(str(call(url(c.path), {.statusCode = &status, .timeoutSeconds = 1})), c.body);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (c.body.empty()) {
      EXPECT_EQ(status, 0);
      EXPECT_GE(seconds, 2.9);
      EXPECT_LT(seconds, 4.0);
    } else {
      EXPECT_EQ(status, 200);
    }
  }
}

// The client's own reason is kept with its code, for a failure to be told apart.
TEST_F(CurlTransferTest, ClientCodeAndReasonAreKept) {
  server->route("/cut-body",
                "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc");
  struct Case {
    std::string address;
    int code;  // CURLcode
  };
  const Case cases[] = {
      {url("/cut-body"), 18},                                            // partial file
      {"https://127.0.0.1:" + std::to_string(refusingPort()) + "/", 7},  // could not connect
      {server->url("/cut-body"), 60},                                    // peer check
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    TransferSettings settings;
    settings.caFile = certified.authorityFile;
    settings.setUpMs = settings.sendMs = settings.receiveMs = 5000;
    ReplyHeaders headers;
    ByteString body;
    const TransferResult result = performTransfer(settings, {"GET", c.address}, headers, body);
    EXPECT_EQ(result.outcome, TransferOutcome::kFailed);
    EXPECT_EQ(result.clientCode, c.code);
    EXPECT_FALSE(result.clientError.empty());
  }
}

// With VENDRAKE_DEBUG set, each exchange leaves one line on stderr that names
// the request and its outcome and never a secret the request carried.
TEST_F(CurlTransferTest, DiagnosticLineShowsNoSecret) {
  server->route("/private", httpReply(302, "Found", {"Location: /ok?token=secret4"}, ""));
  const ScopedEnvironment debug("VENDRAKE_DEBUG", "1");
  Text cookies("sid=secret1");
  Text headers("Authorization: Bearer secret2");
  const std::string address =
      "https://user:secret3@127.0.0.1:" + std::to_string(port()) + "/private?key=secret5#secret6";
  testing::internal::CaptureStderr();
  EXPECT_EQ(str(call(address, {.cookies = &cookies, .headers = &headers})), "hello");
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_THAT(lines, HasSubstr("vendrake: GET https://127.0.0.1:" + std::to_string(port()) +
                               "/private -> 302 (client 0: No error)"));
  EXPECT_THAT(lines, HasSubstr("/ok -> 200 (client 0: No error)"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  EXPECT_THAT(lines, Not(HasSubstr("secret")));
}

TEST(TransferSettingsTest, EverySettingTellsConnectionsApart) {
  const TransferSettings base;
  std::vector<TransferSettings> variants(9, base);
  variants[0].verifyPeer = false;
  variants[1].verifyHost = false;
  variants[2].caFile = "ca.pem";
  variants[3].proxySetting = kProxyDirect;
  variants[4].proxyServer = "p:1";
  variants[5].setUpMs = 1;
  variants[6].sendMs = 1;
  variants[7].receiveMs = 1;
  variants[8].connectTo = {"a:1:b:2"};
  for (std::size_t i = 0; i < variants.size(); ++i) {
    EXPECT_NE(variants[i].key(), base.key()) << i;
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(variants[i].key(), variants[j].key()) << i;
  }
  TransferSettings joined = base;
  joined.connectTo = {"a:1", "b:2"};
  TransferSettings whole = base;
  whole.connectTo = {"a:1b:2"};
  EXPECT_NE(joined.key(), whole.key());
}

using TransferOverTheWireTest = LoopbackTest;

TEST_F(TransferOverTheWireTest, BodiesGoOutByteForByteOrAsUtf8Text) {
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

TEST_F(TransferOverTheWireTest, ProxyCredentialsReachTheProxyOnly) {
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

TEST_F(TransferOverTheWireTest, ProxyEnvironmentIsTheDefault) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(server->proxyPort());
  const ScopedEnvironment httpsProxy("https_proxy", proxy);
  const ByteArray body = call(url("/ok"));
  EXPECT_EQ(str(body), "hello");
  EXPECT_EQ(server->proxyRequests().size(), 1u);
}

TEST_F(TransferOverTheWireTest, ProxyThatRefusesTheTunnelIsAnswered) {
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

TEST_F(TransferOverTheWireTest, BodyOfExactlyTheLimitIsKept) {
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
TEST_F(TransferOverTheWireTest, ServerClosingWhileTheBodyIsSentGivesItsReply) {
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

TEST_F(TransferOverTheWireTest, TimeOutsCountIdleTimeNotTheWholeReply) {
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

// What a call leaves behind, read through a request object of the test's own
// so that the status text can be read too.
TEST_F(TransferOverTheWireTest, NameLookupThatStallsEndsAtTheTimeOut) {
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

// Nor is a whole reply whose status line cannot be read (here with two blanks
// before the code, which the client itself would take as 200).
TEST_F(TransferOverTheWireTest, ReplyCutInsideItsHeaderBlockOrWithoutAStatusIsNoReply) {
  const std::string cuts[] = {
      "HTTP/1.1  200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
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

TEST_F(TransferOverTheWireTest, OnlyBodyBytesThatTravelCountAgainstTheLimit) {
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
TEST_F(TransferOverTheWireTest, FramingHeadersOfTheCallerAreLeftOut) {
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

}  // namespace
}  // namespace vendrake
