/*
 * Drives a python3 helper over a Unix socket pair with a line protocol: each command is one line,
 * and the answer is one line, or, for lists, a line carrying a count followed by that many lines.
 * ServerReply turns its steps into space-separated words, with bytes hex-encoded so they cannot
 * break a line. Request records come back as hex words and are split into request line, headers,
 * body and raw bytes. The constructor reads the helper's READY line before any command is sent,
 * and the destructor closes the channel and reaps the helper.
 */
#include "tests/support/local_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

// Passed to posix_spawnp so the helper inherits the test process's environment.
extern char** environ;

namespace vendrake {
namespace {

// Each byte becomes two lowercase digits, so "\n" gives "0a". Payloads then hold no space or
// newline that would split a command or a record.
std::string toHex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Reads only the lowercase digits toHex writes, so "4142" gives "AB". A trailing odd digit is
// dropped, and "-" marks an empty field, since an empty word would shift the words after it.
std::string fromHex(std::string_view hex) {
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  if (hex == "-") return bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  }
  return bytes;
}

// The first line is always the request line, even when empty. Later empty lines, such as the one
// ending the head, are skipped. With no CRLF left, substr with npos takes the rest as the last
// line.
ReceivedRequest parseRequest(const std::string& head, std::string body, std::string raw) {
  ReceivedRequest request;
  request.body = std::move(body);
  request.raw = std::move(raw);
  std::size_t start = 0;
  bool first = true;
  while (start < head.size()) {
    const std::size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
    start = end == std::string::npos ? head.size() : end + 2;
    if (first) {
      request.requestLine = line;
      first = false;
    } else if (!line.empty()) {
      request.headerLines.push_back(line);
    }
  }
  return request;
}

}  // namespace

// Hex keeps the step one word, however many spaces or newlines the bytes hold.
ServerReply& ServerReply::send(std::string_view bytes) {
  steps_.push_back("send:" + toHex(bytes));
  return *this;
}

ServerReply& ServerReply::pause(int milliseconds) {
  steps_.push_back("pause:" + std::to_string(milliseconds));
  return *this;
}

ServerReply& ServerReply::filler(long long count) {
  steps_.push_back("filler:" + std::to_string(count));
  return *this;
}

ServerReply& ServerReply::hang() {
  steps_.push_back("hang");
  return *this;
}

ServerReply& ServerReply::drain(int milliseconds) {
  steps_.push_back("drain:" + std::to_string(milliseconds));
  return *this;
}

ServerReply& ServerReply::mark() {
  steps_.push_back("mark");
  return *this;
}

ServerReply& ServerReply::keepOpen() {
  steps_.push_back("keep");
  return *this;
}

ServerReply& ServerReply::withoutReadingBody() {
  early_ = true;
  return *this;
}

// "early" leads the steps. For example, withoutReadingBody().send("A").mark() gives "early send:41
// mark". A reply without steps encodes as an empty string.
std::string ServerReply::encoded() const {
  std::string text = early_ ? "early" : "";
  for (const std::string& step : steps_) {
    if (!text.empty()) text += ' ';
    text += step;
  }
  return text;
}

namespace {

// Content-Length always comes from the body, and a blank line ends the head. For example, 200,
// "OK", no headers and body "hi" give "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection:
// close\r\n\r\nhi". The kept form just omits the Connection line.
std::string replyWith(int status, std::string_view reason,
                      const std::vector<std::string>& headerLines, std::string_view body,
                      std::string_view connection) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const std::string& line : headerLines) reply += line + "\r\n";
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  reply += connection;
  reply += "\r\n";
  reply += body;
  return reply;
}

}  // namespace

std::string httpReply(int status, std::string_view reason,
                      const std::vector<std::string>& headerLines, std::string_view body) {
  return replyWith(status, reason, headerLines, body, "Connection: close\r\n");
}

std::string httpKeptReply(int status, std::string_view reason,
                          const std::vector<std::string>& headerLines, std::string_view body) {
  return replyWith(status, reason, headerLines, body, "");
}

std::vector<std::string> ReceivedRequest::linesNamed(std::string_view name) const {
  std::vector<std::string> lines;
  for (const std::string& line : headerLines) {
    const std::size_t colon = line.find(':');
    // The colon must sit exactly at name.size(), so "Host" does not match "Hostname: x". A line
    // without a colon gives npos and never matches.
    if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<std::string> linesBesidesHost(const ReceivedRequest& request) {
  std::vector<std::string> lines;
  for (const std::string& line : request.headerLines) {
    // rfind from position 0 tests for the prefix, and the test is case-sensitive, so "host:" is
    // kept.
    if (line.rfind("Host:", 0) != 0) lines.push_back(line);
  }
  return lines;
}

LocalServer::LocalServer() {
  // A socket pair rather than pipes: writes use MSG_NOSIGNAL, so a helper that
  // died cannot raise SIGPIPE in the test process (which must not ignore it,
  // or the tests could not notice a client that raises it).
  int channel[2];
  // With SOCK_CLOEXEC the helper keeps only the dup2 copies on stdin and stdout, never channel[0].
  // Closing channel[0] in the destructor therefore gives the helper end of input.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    ADD_FAILURE() << "socketpair failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, channel[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
  std::string script = std::string(VENDRAKE_TEST_TOOLS) + "/local_servers.py";
  char python[] = "python3";
  char* argv[] = {python, script.data(), nullptr};
  const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // Only the helper now holds this end, so if it dies, recv returns 0 instead of blocking forever.
  close(channel[1]);
  channel_ = channel[0];
  if (spawned != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start python3 " << script;
    return;
  }
  // Blocks until the helper prints "READY" and three ports. A missing or unparsable first port
  // leaves httpsPort_ at 0, which the check below treats as failure.
  std::istringstream ready(readLine());
  std::string word;
  ready >> word >> httpsPort_ >> silentPort_ >> proxyPort_;
  if (word != "READY" || httpsPort_ == 0) {
    httpsPort_ = silentPort_ = proxyPort_ = 0;
    ADD_FAILURE() << "local servers did not start (python3 and openssl needed)";
  }
}

LocalServer::~LocalServer() {
  // End of input makes the helper exit; waiting reaps it.
  if (channel_ >= 0) close(channel_);
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

// One recv may carry several lines or part of one, so the surplus waits in pending_ for the next
// call. On end of input or an error, the partial text is returned, possibly empty, and callers'
// word checks turn that into a failure.
std::string LocalServer::readLine() {
  std::string line;
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    char buffer[65536];
    const ssize_t n = recv(channel_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      line = std::move(pending_);
      pending_.clear();
      return line;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string LocalServer::url(std::string_view pathAndQuery) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort_) + std::string(pathAndQuery);
}

// Loops because send may write only part of the message. It returns empty when the channel is
// gone, or was never opened after a failed constructor.
std::string LocalServer::ask(const std::string& line) {
  if (channel_ < 0) return {};
  const std::string message = line + "\n";
  for (std::size_t sent = 0; sent < message.size();) {
    const ssize_t n = ::send(channel_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return {};
    sent += static_cast<std::size_t>(n);
  }
  return readLine();
}

std::vector<std::string> LocalServer::command(const std::string& line, bool listReply) {
  std::vector<std::string> reply;
  const std::string first = ask(line);
  if (!listReply) {
    if (first != "OK") ADD_FAILURE() << "local servers refused: " << line.substr(0, 80);
    return reply;
  }
  // A list answer starts with a word and a count, such as "REQUESTS 2" followed by two record
  // lines. If the count does not parse, n stays 0 and nothing more is read.
  std::istringstream count(first);
  std::string word;
  int n = 0;
  count >> word >> n;
  for (int i = 0; i < n; ++i) reply.push_back(readLine());
  return reply;
}

void LocalServer::route(std::string_view path, const ServerReply& reply) {
  command("ROUTE " + std::string(path) + " " + reply.encoded(), false);
}

void LocalServer::route(std::string_view path, std::string_view rawReply) {
  // The raw reply is served as a single send step.
  route(path, ServerReply().send(rawReply));
}

void LocalServer::routeProxy(const ServerReply& reply) {
  command("PROXY_ROUTE " + reply.encoded(), false);
}

std::vector<ReceivedRequest> LocalServer::received(const std::string& which) {
  std::vector<ReceivedRequest> requests;
  for (const std::string& line : command(which, true)) {
    std::istringstream words(line);
    std::string tag, head, body, raw;
    // Each record line holds four words: a tag, then the head, body and raw bytes, each in hex
    // with "-" for empty.
    words >> tag >> head >> body >> raw;
    requests.push_back(parseRequest(fromHex(head), fromHex(body), fromHex(raw)));
  }
  return requests;
}

CertifiedServer LocalServer::certifiedServer() {
  CertifiedServer server;
  std::istringstream reply(ask("CERTIFIED"));
  std::string word;
  reply >> word >> server.port >> server.authorityFile;
  if (word != "CERTIFIED" || server.port == 0) {
    server = {};
    ADD_FAILURE() << "the authority-signed server did not start";
  }
  return server;
}

int LocalServer::plainPort() {
  std::istringstream reply(ask("PLAIN"));
  std::string word;
  int port = 0;
  reply >> word >> port;
  if (word != "PLAIN" || port == 0) {
    ADD_FAILURE() << "the plain HTTP server did not start";
    return 0;
  }
  return port;
}

std::vector<ReceivedRequest> LocalServer::requests() { return received("REQUESTS"); }

std::vector<ReceivedRequest> LocalServer::proxyRequests() { return received("PROXY_REQUESTS"); }

void LocalServer::clear() { command("CLEAR", false); }

int LocalServer::accepts() {
  std::istringstream reply(ask("ACCEPTS"));
  std::string word;
  int count = -1;
  reply >> word >> count;
  if (word != "ACCEPTS") ADD_FAILURE() << "the local servers did not count accepts";
  return count;
}

int LocalServer::marks() {
  std::istringstream reply(ask("MARKS"));
  std::string word;
  int count = -1;
  reply >> word >> count;
  if (word != "MARKS") ADD_FAILURE() << "the local servers did not count marks";
  return count;
}

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
// static lambda runs once per process, and 0 means the socket could not be made or bound.
int refusingPort() {
  // Bound but never listening: the kernel refuses connections to the port, and
  // keeping the socket open for the life of the process keeps the port ours.
  static const int port = [] {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(sock);
      return 0;
    }
    return static_cast<int>(ntohs(address.sin_port));
  }();
  return port;
}

void clearProxyEnvironment() {
  // Both spellings are removed because clients differ on which case they read. The change holds
  // for the rest of the process.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
}

}  // namespace vendrake
