#pragma once

// Loopback servers for tests that need a real peer: one helper process
// (local_servers.py) runs an HTTPS server with a throw-away self-signed
// certificate, a listener that accepts TCP connections and never answers, and
// an HTTP proxy that tunnels CONNECT. Everything listens on 127.0.0.1 only.
// Start one LocalServer per test suite; it lives until destroyed.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace vendrake {

// What the HTTPS server does on one connection once it has read a request:
// the steps run in order, then the connection closes.
class ServerReply {
 public:
  ServerReply& send(std::string_view bytes);
  ServerReply& pause(int milliseconds);
  // count bytes of 'x', streamed in blocks.
  ServerReply& filler(long long count);
  // Answers nothing and keeps the connection open until the client leaves.
  ServerReply& hang();
  // Reads and drops what the client still sends until it closes or the time
  // is up, as servers close lingering so that a reply sent before the request
  // was read is not reset away.
  ServerReply& drain(int milliseconds);
  // Acts right after the request head, before (and instead of) reading the body.
  ServerReply& withoutReadingBody();
  // Counts, once the steps before it have run, for LocalServer::marks().
  ServerReply& mark();
  // As the last step: the connection stays open for the next request (whose
  // path picks its own reply) instead of closing.
  ServerReply& keepOpen();

  std::string encoded() const;

 private:
  bool early_ = false;
  std::vector<std::string> steps_;
};

// A whole HTTP/1.1 reply: status line, the given header lines, Content-Length
// and "Connection: close", then the body.
std::string httpReply(int status, std::string_view reason,
                      const std::vector<std::string>& headerLines, std::string_view body);
// The same without "Connection: close", for a connection kept open.
std::string httpKeptReply(int status, std::string_view reason,
                          const std::vector<std::string>& headerLines, std::string_view body);

// One request as it arrived, byte for byte.
struct ReceivedRequest {
  std::string requestLine;
  // Header lines in arrival order, without their "\r\n".
  std::vector<std::string> headerLines;
  // The body as its Content-Length frames it.
  std::string body;
  // Every byte read from the connection before the server answered: the head,
  // then all that followed it, framed or not.
  std::string raw;

  // The header lines whose name (before the first ':') equals name, ignoring
  // ASCII case.
  std::vector<std::string> linesNamed(std::string_view name) const;
};

// The header lines of a request other than Host, which the client adds itself.
std::vector<std::string> linesBesidesHost(const ReceivedRequest& request);

// The HTTPS server whose certificate a throw-away test authority signed, for
// localhost, 127.0.0.1, api.bilibili.com, passport.bilibili.com, other.test,
// first.test, api.example.com and xn--12c.test (the ASCII form of a Thai name
// that GBK cannot hold); authorityFile is that authority's certificate (PEM),
// for RequestTestRouting::caFile.
struct CertifiedServer {
  int port = 0;
  std::string authorityFile;
};

class LocalServer {
 public:
  // Reports a test failure when the helper cannot be started; the ports are 0 then.
  LocalServer();
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const { return httpsPort_; }
  int silentPort() const { return silentPort_; }
  int proxyPort() const { return proxyPort_; }
  // Started on first use; it shares the routes and the request records of
  // port(). Reports a test failure and gives port 0 when it cannot start.
  CertifiedServer certifiedServer();
  // A plain HTTP server, started on first use, sharing the routes and the
  // request records of port(); 0 (and a test failure) when it cannot start.
  int plainPort();
  // "https://127.0.0.1:<port>" followed by pathAndQuery.
  std::string url(std::string_view pathAndQuery) const;

  // Replies to requests for path (the request target before any '?'); "*"
  // serves every path without a route of its own. Unrouted paths get a 404.
  void route(std::string_view path, const ServerReply& reply);
  void route(std::string_view path, std::string_view rawReply);
  // What the proxy answers to every CONNECT instead of tunnelling; an empty
  // reply makes it tunnel again.
  void routeProxy(const ServerReply& reply);

  // Requests received so far, oldest first.
  std::vector<ReceivedRequest> requests();
  // CONNECT (or other) requests the proxy received; their bodies are empty.
  std::vector<ReceivedRequest> proxyRequests();
  // TCP connections the HTTPS servers accepted since the last clear().
  int accepts();
  // ServerReply::mark() steps run since the last clear().
  int marks();
  void clear();

 private:
  // Sends one command line and returns the first line of the answer.
  std::string ask(const std::string& line);
  std::vector<std::string> command(const std::string& line, bool listReply);
  std::vector<ReceivedRequest> received(const std::string& which);

  std::string readLine();

  pid_t pid_ = -1;
  int channel_ = -1;
  std::string pending_;
  int httpsPort_ = 0;
  int silentPort_ = 0;
  int proxyPort_ = 0;
};

// The machine's proxy variables would otherwise act as the request object's
// default and send loopback requests elsewhere.
void clearProxyEnvironment();

// A port on 127.0.0.1 with nothing listening: connections to it are refused.
int refusingPort();

}  // namespace vendrake
