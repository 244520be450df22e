#include "web/curl_transfer.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "runtime/ascii.h"
#include "web/redirect_policy.h"
#include "web/wire_address.h"

namespace vendrake {
namespace {

void initializeCurlOnce() {
  static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialized;
}

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// An easy handle and the multi handle that drives it. The multi handle holds
// the open connections and the name look-ups, the easy handle the TLS
// sessions; curl_easy_reset keeps all three. The pair opens and closes its
// sockets itself (see openSocket) so that it knows which ones its kept
// connections hold.
struct Handles {
  ~Handles() {
    // The connections close with the multi handle, calling closeSocket.
    easy.reset();
    multi.reset();
  }

  // Whether a kept connection has something to read: bytes nobody asked for
  // (a stray reply, which the next request would take for its own) or the
  // server's close. Checked while every connection of the pair is idle.
  bool anyUnread() const {
    for (const curl_socket_t socket : sockets) {
      pollfd waiting{socket, POLLIN, 0};
      if (poll(&waiting, 1, 0) != 0) return true;
    }
    return false;
  }

  std::vector<curl_socket_t> sockets;
  std::unique_ptr<CURLM, MultiFree> multi;
  std::unique_ptr<CURL, EasyFree> easy;
};

curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket != CURL_SOCKET_BAD) static_cast<Handles*>(self)->sockets.push_back(socket);
  return socket;
}

int closeSocket(void* self, curl_socket_t socket) {
  std::erase(static_cast<Handles*>(self)->sockets, socket);
  return close(socket);
}

std::unique_ptr<Handles> makeHandles() {
  initializeCurlOnce();
  auto handles = std::make_unique<Handles>();
  handles->multi.reset(curl_multi_init());
  handles->easy.reset(curl_easy_init());
  if (handles->multi == nullptr || handles->easy == nullptr) return nullptr;
  return handles;
}

// Idle handle pairs, each under the key of the settings it was used with.
// Few are kept: one per thread that requests at once, for a few settings.
class HandlePool {
 public:
  std::unique_ptr<Handles> take(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->first == key) {
        std::unique_ptr<Handles> handles = std::move(it->second);
        idle_.erase(std::next(it).base());
        return handles;
      }
    }
    return nullptr;
  }
  void give(std::string key, std::unique_ptr<Handles> handles) {
    std::unique_ptr<Handles> oldest;
    std::lock_guard lock(mutex_);
    idle_.emplace_back(std::move(key), std::move(handles));
    if (idle_.size() > kMaxIdle) {
      oldest = std::move(idle_.front().second);
      idle_.erase(idle_.begin());
    }
  }

 private:
  static constexpr std::size_t kMaxIdle = 8;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::unique_ptr<Handles>>> idle_;
};

// Kept on purpose: never destroyed, so no request that runs while the program
// ends finds the pool gone; the system closes its connections.
HandlePool& pool() {
  static HandlePool* const instance = new HandlePool;
  return *instance;
}

class CurlList {
 public:
  CurlList() = default;
  CurlList(const CurlList&) = delete;
  CurlList& operator=(const CurlList&) = delete;
  ~CurlList() { curl_slist_free_all(list_); }

  bool append(const std::string& item) {
    curl_slist* longer = curl_slist_append(list_, item.c_str());
    if (longer == nullptr) return false;
    list_ = longer;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

bool hasHeader(const std::vector<std::pair<std::string, std::string>>& list,
               std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const auto& header) {
    return equalsIgnoringAsciiCase(header.first, name);
  });
}

// A value of blanks only goes out in the "name;" form: in the "name:" form
// the client would take it for a request to drop the header.
std::string headerLine(const std::pair<std::string, std::string>& header) {
  const bool blank = trimAsciiBlanks(header.second).empty();
  return blank ? header.first + ";" : header.first + ": " + header.second;
}

long millisecondsUntil(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<long>(left);
}

// One exchange on one handle pair: the callbacks' state.
class Exchange {
 public:
  Exchange(Handles& handles, const TransferSettings& settings, const TransferRequest& request,
           ReplyHeaders& headers, ByteString& body)
      : handles_(handles), settings_(settings), request_(request), headers_(headers), body_(body) {}

  TransferResult run();

 private:
  bool setUp(CurlList& serverHeaders, CurlList& proxyHeaders, CurlList& connectTo);
  CURLcode drive();
  bool startBody();
  bool keep(std::string_view decoded);
  void noteActivity() { lastActivity_ = Clock::now(); }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static int onConnected(void* self, char*, char*, int, int);
  static int onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t,
                        curl_off_t uploaded);

  Handles& handles_;
  const TransferSettings& settings_;
  const TransferRequest& request_;
  ReplyHeaders& headers_;
  ByteString& body_;

  bool hasBody_ = false;
  bool bodyStarted_ = false;
  bool connected_ = false;
  bool redirectEnded_ = false;  // ended after a redirect's header block
  bool decoding_ = false;       // the body's content codings are undone here
  BodyDecoder decoder_;
  const char* bodyError_ = nullptr;  // why the body was refused, when it was
  Clock::time_point lastActivity_;
  curl_off_t uploadSize_ = 0;
  curl_off_t uploaded_ = 0;
  curl_off_t downloaded_ = 0;
  char errorText_[CURL_ERROR_SIZE] = {};
};

bool Exchange::setUp(CurlList& serverHeaders, CurlList& proxyHeaders, CurlList& connectTo) {
  CURL* const h = handles_.easy.get();
  curl_easy_reset(h);
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK;
  };
  const std::string& method = request_.method;

  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, errorText_);
  // A name lookup that outlives the set-up time-out is left to finish on its
  // own instead of holding the caller until the system resolver gives up.
  set(CURLOPT_QUICK_EXIT, 1L);
  set(CURLOPT_URL, request_.address.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Redirects are followed by the request object, one exchange at a time, so
  // that the method after a 303 is its to choose: the client would repeat a
  // PUT or DELETE.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, settings_.verifyPeer ? 1L : 0L);
  set(CURLOPT_SSL_VERIFYHOST, settings_.verifyHost ? 2L : 0L);
  if (!settings_.caFile.empty()) set(CURLOPT_CAINFO, settings_.caFile.c_str());
  // Left unset, the client takes the proxy from the environment variables.
  if (settings_.proxySetting == kProxyNamed) {
    // A proxy named by the caller takes every request: no_proxy in the
    // environment bypasses only the proxy the environment gives.
    set(CURLOPT_PROXY, settings_.proxyServer.c_str());
    set(CURLOPT_NOPROXY, "");
  }
  if (settings_.proxySetting == kProxyDirect) set(CURLOPT_PROXY, "");
  if (settings_.freshConnections) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }

  // The set-up ends within its own bound and within the deadline; 0 would
  // mean the client's default of five minutes, so a spent deadline is 1 ms.
  long setUpMs = settings_.setUpMs > 0 ? settings_.setUpMs : 0;
  const long left = millisecondsUntil(request_.deadline);
  if (left >= 0) setUpMs = setUpMs > 0 ? std::min(setUpMs, std::max(left, 1L)) : std::max(left, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, setUpMs);

  hasBody_ = method != "HEAD" && (!request_.body.empty() || method == "POST" || method == "PUT");
  if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (hasBody_) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    set(CURLOPT_POSTFIELDS, request_.body.empty() ? "" : request_.body.data());
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // The client's own Accept, Expect and form Content-Type are switched off so
  // that only what the caller set goes out.
  for (const auto& header : request_.headers) ok = ok && serverHeaders.append(headerLine(header));
  // What is asked for is decoded here (the client, left without
  // CURLOPT_ACCEPT_ENCODING, hands the body over as it travelled). A caller's
  // own Accept-Encoding gets the body as it travelled.
  decoding_ = request_.acceptEncoding && !settings_.freshConnections &&
              !hasHeader(request_.headers, "Accept-Encoding");
  if (decoding_) ok = ok && serverHeaders.append("Accept-Encoding: " + decodedEncodings());
  if (!hasHeader(request_.headers, "Accept")) ok = ok && serverHeaders.append("Accept:");
  if (!hasHeader(request_.headers, "Expect")) ok = ok && serverHeaders.append("Expect:");
  if (hasBody_ && !hasHeader(request_.headers, "Content-Type")) {
    ok = ok && serverHeaders.append("Content-Type:");
  }
  for (const auto& header : request_.proxyHeaders) {
    ok = ok && proxyHeaders.append(headerLine(header));
  }
  for (const std::string& entry : settings_.connectTo) ok = ok && connectTo.append(entry);
  set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  set(CURLOPT_HTTPHEADER, serverHeaders.get());
  set(CURLOPT_PROXYHEADER, proxyHeaders.get());
  if (connectTo.get() != nullptr) set(CURLOPT_CONNECT_TO, connectTo.get());

  set(CURLOPT_WRITEFUNCTION, &Exchange::onBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_PREREQFUNCTION, &Exchange::onConnected);
  set(CURLOPT_PREREQDATA, static_cast<void*>(this));
  set(CURLOPT_OPENSOCKETFUNCTION, &openSocket);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&handles_));
  set(CURLOPT_CLOSESOCKETFUNCTION, &closeSocket);
  set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&handles_));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
  return ok;
}

// Driven step by step rather than by curl_easy_perform so that the idle
// bounds of sending and receiving and the deadline hold to the millisecond.
CURLcode Exchange::drive() {
  CURLM* const multi = handles_.multi.get();
  CURL* const h = handles_.easy.get();
  uploadSize_ = hasBody_ ? static_cast<curl_off_t>(request_.body.size()) : 0;
  noteActivity();
  if (curl_multi_add_handle(multi, h) != CURLM_OK) return CURLE_FAILED_INIT;
  bool finished = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running == 0) {
      finished = true;
      break;
    }
    long waitMs = 1000;
    const long left = millisecondsUntil(request_.deadline);
    if (left == 0) break;
    if (left > 0) waitMs = std::min(waitMs, left);
    if (connected_) {
      const long limit = uploaded_ < uploadSize_ ? settings_.sendMs : settings_.receiveMs;
      if (limit > 0) {
        const long idle = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastActivity_)
                .count());
        if (idle >= limit) break;
        waitMs = std::min(waitMs, limit - idle);
      }
    }
    // Bytes arriving count as activity even before they make up a whole
    // header line or any body, so a reply that trickles in is not cut.
    int events = 0;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), &events);
    if (events > 0) noteActivity();
  }
  CURLcode result = CURLE_OPERATION_TIMEDOUT;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (finished && message->msg == CURLMSG_DONE && message->easy_handle == h) {
      result = message->data.result;
    }
  }
  curl_multi_remove_handle(multi, h);
  return result;
}

TransferResult Exchange::run() {
  TransferResult result;
  CurlList serverHeaders;
  CurlList proxyHeaders;
  CurlList connectTo;
  if (!setUp(serverHeaders, proxyHeaders, connectTo)) {
    result.clientCode = CURLE_FAILED_INIT;
    result.clientError = curl_easy_strerror(CURLE_FAILED_INIT);
    return result;
  }
  CURL* const h = handles_.easy.get();
  CURLcode code = drive();
  if (code == CURLE_WRITE_ERROR && redirectEnded_) code = CURLE_OK;
  // A compressed stream cut short decodes to a plausible start: only its
  // missing end shows that the reply is not whole.
  if (code == CURLE_OK && !redirectEnded_ && decoding_ && !decoder_.ended()) {
    bodyError_ = "the compressed body ends before its stream does";
    code = CURLE_BAD_CONTENT_ENCODING;
  }
  result.clientCode = code;
  result.clientError = code == CURLE_OK        ? curl_easy_strerror(code)
                       : bodyError_ != nullptr ? bodyError_
                       : errorText_[0] != '\0' ? errorText_
                                               : curl_easy_strerror(code);
  long connects = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
  result.reusedConnection = code == CURLE_OK && connects == 0;
  curl_off_t connected = 0;
  curl_off_t secured = 0;
  curl_off_t firstByte = 0;
  curl_off_t total = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
  curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &secured);
  curl_easy_getinfo(h, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &total);
  result.phasesMs = {connected / 1000, secured / 1000, firstByte / 1000, total / 1000};
  long connectCode = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (code != CURLE_OK) {
    // A proxy that refuses the tunnel has answered: its reply (the client
    // keeps no body of it) tells the caller more than "no network" would.
    if (connectCode < 300 || !headers_.ended() || headers_.status() == 0) return result;
    body_.clear();
    result.outcome = TransferOutcome::kProxyRefused;
    return result;
  }
  // A reply cut inside its header block, or without a status line that can be
  // read, is no reply.
  if (!headers_.ended() || headers_.status() == 0) return result;
  result.outcome = redirectEnded_ ? TransferOutcome::kRedirect : TransferOutcome::kReply;
  return result;
}

std::size_t Exchange::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto& exchange = *static_cast<Exchange*>(self);
  const std::size_t n = size * count;
  const std::string_view piece(data, n);
  exchange.noteActivity();
  if (!exchange.bodyStarted_ && !exchange.startBody()) return 0;  // aborts the transfer
  if (!exchange.decoding_) return exchange.keep(piece) ? n : 0;
  const bool decoded = exchange.decoder_.write(
      piece, [&exchange](std::string_view out) { return exchange.keep(out); });
  if (decoded) return n;
  if (exchange.bodyError_ == nullptr) exchange.bodyError_ = "the compressed body is corrupt";
  return 0;
}

bool Exchange::keep(std::string_view decoded) {
  if (decoded.size() > kMaxResponseBodyBytes - body_.size()) {
    bodyError_ = "the body is larger than the limit";
    return false;
  }
  // Grown here rather than by the string, whose doubling could take twice the
  // limit for a body that ends just past half of it.
  if (body_.size() + decoded.size() > body_.capacity()) {
    body_.reserve(std::min(std::max(body_.capacity() * 2, body_.size() + decoded.size()),
                           kMaxResponseBodyBytes));
  }
  body_.append(decoded.data(), decoded.size());
  return true;
}

// Only a body that travels is held to the limit: a HEAD, 204 or 304 reply may
// announce any length. An announced length within it is taken at its word, so
// a large body is stored once instead of regrown (a compressed body announces
// what travels, which its decoded bytes outgrow as they arrive).
bool Exchange::startBody() {
  bodyStarted_ = true;
  curl_off_t announced = -1;
  curl_easy_getinfo(handles_.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced > static_cast<curl_off_t>(kMaxResponseBodyBytes)) {
    bodyError_ = "the body is larger than the limit";
    return false;
  }
  if (announced > 0) body_.reserve(static_cast<std::size_t>(announced) + kResponseBodySpareBytes);
  if (decoding_ && !decoder_.start(headers_.contentEncoding())) {
    bodyError_ = "the body's content encoding is not one that was asked for";
    return false;
  }
  return true;
}

std::size_t Exchange::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto& exchange = *static_cast<Exchange*>(self);
  const std::size_t n = size * count;
  exchange.noteActivity();
  ReplyHeaders& headers = exchange.headers_;
  headers.readLine(std::string_view(data, n));
  // A redirect about to be followed is done with at the end of its header
  // block: its body, cut short or still to come, matters to nobody, so the
  // transfer ends here (the client reports a write error). A proxy's answer to
  // CONNECT comes before the connection is ready and is never taken for one.
  if (headers.ended() && exchange.connected_ && exchange.request_.followRedirects &&
      !exchange.redirectEnded_ && isFollowedRedirect(headers.status(), headers.location())) {
    exchange.redirectEnded_ = true;
    return 0;
  }
  return n;
}

int Exchange::onConnected(void* self, char*, char*, int, int) {
  auto& exchange = *static_cast<Exchange*>(self);
  exchange.connected_ = true;
  exchange.noteActivity();
  return CURL_PREREQFUNC_OK;
}

int Exchange::onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t,
                         curl_off_t uploaded) {
  auto& exchange = *static_cast<Exchange*>(self);
  if (uploaded != exchange.uploaded_ || downloaded != exchange.downloaded_) {
    exchange.uploaded_ = uploaded;
    exchange.downloaded_ = downloaded;
    exchange.noteActivity();
  }
  return 0;
}

// With VENDRAKE_DEBUG set, one line a exchange on stderr: method, the address
// without user information, query and fragment, the outcome and the client's
// reason. Header values, cookies and credentials among them, never appear.
void reportExchange(const TransferRequest& request, const TransferResult& result,
                    const ReplyHeaders& headers) {
  const char* flag = std::getenv("VENDRAKE_DEBUG");
  if (flag == nullptr || *flag == '\0') return;
  std::string where = refererAddress(request.address);
  where = where.substr(0, where.find('?'));
  const auto& phases = result.phasesMs;
  std::fprintf(stderr,
               "vendrake: %s %s -> %ld (client %d: %s)%s, ms: connected %lld, secured %lld, "
               "first byte %lld, done %lld\n",
               request.method.c_str(), where.c_str(), headers.status(), result.clientCode,
               result.clientError.c_str(), result.reusedConnection ? ", reused" : "",
               static_cast<long long>(phases[0]), static_cast<long long>(phases[1]),
               static_cast<long long>(phases[2]), static_cast<long long>(phases[3]));
}

}  // namespace

std::string TransferSettings::key() const {
  std::string key;
  auto add = [&](std::string_view part) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
  };
  add(verifyPeer ? "peer" : "-");
  add(verifyHost ? "host" : "-");
  add(caFile);
  add(std::to_string(proxySetting));
  add(proxyServer);
  add(std::to_string(setUpMs));
  add(std::to_string(sendMs));
  add(std::to_string(receiveMs));
  for (const std::string& entry : connectTo) add(entry);
  return key;
}

TransferResult performTransfer(const TransferSettings& settings, const TransferRequest& request,
                               ReplyHeaders& headers, ByteString& body) {
  headers.clear();
  body = ByteString();
  const std::string key = settings.key();
  std::unique_ptr<Handles> handles = settings.freshConnections ? nullptr : pool().take(key);
  // A kept connection with something to read is closed, with the pair's
  // others, for a new one.
  if (handles != nullptr && handles->anyUnread()) handles.reset();
  if (handles == nullptr) handles = makeHandles();
  if (handles == nullptr) {
    TransferResult result;
    result.clientCode = CURLE_OUT_OF_MEMORY;
    result.clientError = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
    return result;
  }
  TransferResult result = Exchange(*handles, settings, request, headers, body).run();
  reportExchange(request, result, headers);
  // A pair whose exchange failed may hold a connection in any state: it goes.
  if (!settings.freshConnections && result.clientCode == CURLE_OK) {
    pool().give(key, std::move(handles));
  }
  return result;
}

}  // namespace vendrake
