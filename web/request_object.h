#pragma once

// The HTTP request object: one synchronous HTTP/1.1 request at a time, driven
// member by member, with redirects followed by its own rules. Texts cross in
// and out as GBK Text; on the wire they are UTF-8.
//
//   RequestObject request = RequestObject::create();
//   request.setTimeouts(15000, 15000, 15000, 15000);
//   request.open(Text("GET"), Text("https://example.test/list?pn=2"));
//   request.setRequestHeader(Text("Accept"), Text("*/*"));
//   request.send();
//   if (request.status() == 200) use(request.takeResponseBody());
//
// Every operation either works or fails silently: a failed request leaves an
// empty body, empty headers, status 0 and an empty status text.
//
// RequestObject is a counted reference: copies share one object, which lives
// until its last reference is released or destroyed. An empty reference is
// valid to call; every operation on it does nothing or yields the empty value.
// Connections, name look-ups and TLS sessions are kept between requests of
// the process with the same settings (see web/curl_transfer.h).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "runtime/text.h"

namespace vendrake {

// Options for setOption; other numbers are ignored.
inline constexpr int kOptionSslErrorIgnoreFlags = 4;
inline constexpr int kOptionEnableRedirects = 6;

// Flags of kOptionSslErrorIgnoreFlags. The name check can be dropped alone; the
// authority, usage and date checks are dropped only all three together, since
// the TLS library cannot skip one of them and keep the others.
inline constexpr int kIgnoreUnknownCa = 0x0100;
inline constexpr int kIgnoreWrongUsage = 0x0200;
inline constexpr int kIgnoreCertNameInvalid = 0x1000;
inline constexpr int kIgnoreCertDateInvalid = 0x2000;
inline constexpr int kIgnoreAllCertErrors =
    kIgnoreUnknownCa | kIgnoreWrongUsage | kIgnoreCertNameInvalid | kIgnoreCertDateInvalid;

// Settings for setProxy.
inline constexpr int kProxyFromEnvironment = 0;  // https_proxy, http_proxy, no_proxy
inline constexpr int kProxyDirect = 1;
inline constexpr int kProxyNamed = 2;

// A reply body beyond this size is not held: the request fails instead. Only
// body bytes that travel count, so a HEAD, 204 or 304 reply may announce any
// length, and they count decoded: a small compressed reply that unpacks past
// the limit fails as a large one does.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{64} << 20;
// Room a body of announced length is stored with beyond its end, so that a
// caller that appends a little (a terminator, a parser's padding) does not
// move the whole body.
inline constexpr std::size_t kResponseBodySpareBytes = 64;

class RequestObject {
 public:
  // The empty reference.
  RequestObject() = default;
  // A new object, or the empty reference when one cannot be made. A new object
  // takes the process's current test routing (see setRequestTestRouting).
  static RequestObject create();

  bool empty() const { return impl_ == nullptr; }
  // Drops this reference; the object lives on while other references hold it.
  void release() { impl_.reset(); }

  // Milliseconds. Name resolution, connection and TLS set-up share one clock,
  // bounded by the larger of the first two values; a lookup that stalls ends
  // there too. Sending and receiving are idle bounds: the request fails when
  // nothing moves for that long, however long a reply that keeps arriving
  // takes. 0 or below sets no bound of the object's own (connection set-up
  // still ends after the client's five minutes). When all are bounded, the
  // request with all its redirects also ends within their sum (the larger of
  // the first two, plus the last two), however its replies trickle in. Until
  // set: 60000, 60000, 30000, 30000. Kept across open().
  void setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs);
  // kProxyNamed with "host:port" (or a proxy address with a scheme), kProxyDirect,
  // or kProxyFromEnvironment (the default). Kept across open().
  void setProxy(int setting, const Text& server);
  // Starts a new request: clears the request headers and the last reply. The
  // method must be an HTTP token. The address must be http or https and hold no
  // control bytes (below 0x20, and 0x7F). Blanks and " < > \ ^ ` { | } go out
  // percent-encoded, and characters beyond ASCII as the percent-encoded bytes
  // of their UTF-8. There is no asynchronous mode: async true, like a rejected
  // method or address, leaves the object unopened and the following send does
  // nothing.
  void open(const Text& method, const Text& url, bool async = false);
  // kOptionEnableRedirects: 0 stops following redirects, anything else follows
  // them (the default, up to 10) to the first Location of each redirect reply,
  // whose body is not read: cut, stalled or past the size limit, it fails
  // nothing. After a 303 every method but HEAD goes on as a GET without body,
  // after a 301 or 302 a POST does, and the Content-*, Digest and Last-Modified
  // headers stay behind with the body; otherwise the method, body and headers go
  // on. Authorization, Cookie and Host headers go only to the scheme, host and
  // port of the opened address. A Referer set by the caller goes on as
  // browsers send it by default: whole within its own origin, its origin alone
  // to another one, and not at all from https to http.
  // kOptionSslErrorIgnoreFlags: certificate checks to skip (0, the default,
  // checks everything); a request that carries a Cookie or Authorization
  // header checks everything whatever was set. Kept across open().
  void setOption(int option, int value);
  // Adds a header to the opened request, replacing one of the same name (ASCII
  // case ignored). A header whose name is empty or holds blanks, control bytes
  // or ':' or whose value holds CR or LF is left out, and so are Content-Length
  // and Transfer-Encoding: the client frames the body itself.
  // "Proxy-Authorization" goes to the proxy only (in the CONNECT of an https
  // request), never to the server. Unless one is set here, the request asks for
  // the compressed replies the client decodes ("Accept-Encoding") and the body
  // comes back decoded; with one set here, the body comes as it travelled.
  void setRequestHeader(const Text& name, const Text& value);
  // Sends the opened request and waits for the whole reply. The bytes go out as
  // they are; a Text body goes out as its UTF-8. POST and PUT always carry a
  // body (Content-Length 0 when empty), other methods only a non-empty one.
  // A reply cut before the end of its header block is a failed request. A
  // proxy that refuses to tunnel an https request is the reply: its status,
  // status text and headers, with an empty body (the client reads past it).
  void send(const ByteArray& body);
  void send(const Text& body = Text());

  ByteArray responseBody() const;
  // The same body handed over instead of copied, leaving the object without
  // one: for a caller that reads a reply of megabytes once and is done.
  ByteArray takeResponseBody();
  // The final reply's headers (after any redirects; the proxy's when it
  // refused the tunnel) in arrival order, each as name, ": " and the value
  // without blanks at either end, joined by "\r\n", without the status line.
  Text allResponseHeaders() const;
  int status() const;
  Text statusText() const;
  // The address the final reply came from, after any redirects, as it went
  // on the wire, in UTF-8 rather than as a Text: a host name beyond GBK must
  // compare as itself. Empty when there is no reply.
  std::string responseUrl() const;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

// For tests only: how request objects created from now on reach their servers.
// connectTo entries are "host:port:connect-host:connect-port" (libcurl's
// CONNECT_TO form), so a request keeps its address but lands on a local
// server. A timeoutCapMs above 0 lowers every time-out an object uses to at
// most that many milliseconds. A caFile (PEM) is the set of authorities a
// checked certificate must chain to, in place of the system's. With
// previousWire, for measurements, each request opens a connection of its own
// and asks for no compression, as requests went before connections were kept.
// The default routing changes nothing.
struct RequestTestRouting {
  std::vector<std::string> connectTo{};
  int timeoutCapMs = 0;
  std::string caFile{};
  bool previousWire = false;
};
void setRequestTestRouting(RequestTestRouting routing);

}  // namespace vendrake
