#pragma once

// One HTTP exchange through libcurl: the client's set-up (TLS, proxy,
// time-outs, method and body), the transfer loop that holds the idle bounds
// and the request's deadline, and the reuse of connections between exchanges.
// It sends what it is given and follows no redirect: the request object
// decides what goes out and what comes next.
//
//   TransferSettings settings;        // what the connection depends on
//   TransferRequest request{"GET", "https://example.test/", {}, {{"Accept", "*/*"}}};
//   ReplyHeaders headers;
//   ByteString body;
//   const TransferResult result = performTransfer(settings, request, headers, body);
//   if (result.outcome == TransferOutcome::kReply) use(headers.status(), headers, body);
//
// Connection reuse: each exchange borrows a long-lived pair of client handles
// (an easy handle and the multi handle that drives it) from a process-wide
// pool and gives it back when the exchange ends well. The pair keeps its open
// connections, its name look-ups and its TLS sessions, so the next exchange
// with the same settings skips the set-up. The pool is keyed by every setting
// a connection depends on (certificate checks, authority file, proxy, every
// time-out, routing), so a request never rides a connection made under other
// settings; a pair whose exchange failed is closed, not pooled, and so is a
// pair one of whose idle connections has something to read (a reply nobody
// asked for would otherwise be taken for the next request's). A pair is used
// by one thread at a time (taken out of the pool under a lock), so any number
// of threads may perform at once; one that finds no idle pair makes its own.

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/fatal_allocator.h"
#include "web/body_decoding.h"  // decodedEncodings: what a request asks for
#include "web/reply_headers.h"
#include "web/request_object.h"

namespace vendrake {

// Everything a connection depends on. Milliseconds; 0 sets no bound of ours
// (connection set-up still ends after the client's five minutes). A body
// beyond kMaxResponseBodyBytes, counted decoded, fails the exchange.
struct TransferSettings {
  bool verifyPeer = true;
  bool verifyHost = true;
  std::string caFile{};
  int proxySetting = kProxyFromEnvironment;
  std::string proxyServer{};
  long setUpMs = 0;
  long sendMs = 0;
  long receiveMs = 0;
  std::vector<std::string> connectTo{};
  // Each exchange on a connection of its own, and no Accept-Encoding: how
  // requests went out before connections were kept, for measurements.
  bool freshConnections = false;

  // The pool's key: equal for settings whose connections may be shared.
  std::string key() const;
};

using Clock = std::chrono::steady_clock;

struct TransferRequest {
  std::string method;
  std::string address;
  std::string_view body{};
  // Name and value in the order they go out.
  std::vector<std::pair<std::string, std::string>> headers{};
  // Sent to the proxy only, in the CONNECT of an https request.
  std::vector<std::pair<std::string, std::string>> proxyHeaders{};
  // Ask for the encodings this client decodes (unless headers hold an
  // Accept-Encoding) and hand over the decoded body; a compressed body whose
  // stream does not come to its end fails the exchange.
  bool acceptEncoding = true;
  // Whether a redirect reply is to be followed: its transfer then ends at its
  // header block, and its body is never read.
  bool followRedirects = true;
  // The exchange fails when it is still running then.
  Clock::time_point deadline = Clock::time_point::max();
};

// The status of what came is that of its head (ReplyHeaders::status).
enum class TransferOutcome {
  kReply,         // a whole reply: head and body
  kRedirect,      // a redirect to follow: its head, no body
  kProxyRefused,  // the proxy refused the tunnel: its head
  kFailed,
};

struct TransferResult {
  TransferOutcome outcome = TransferOutcome::kFailed;
  // The client's own result code (CURLcode) and its words for it.
  int clientCode = 0;
  std::string clientError{};
  // The exchange rode a connection an earlier one had opened.
  bool reusedConnection = false;
  // Milliseconds from the start to the connection made, to TLS set up, to the
  // first byte of the reply and to the end, as the client counts them.
  std::array<long long, 4> phasesMs{};
};

// Performs one exchange; the reply's head goes to headers, its decoded body
// to body (both cleared first).
TransferResult performTransfer(const TransferSettings& settings, const TransferRequest& request,
                               ReplyHeaders& headers, ByteString& body);

}  // namespace vendrake
