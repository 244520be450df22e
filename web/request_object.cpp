#include "web/request_object.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "runtime/codepage.h"

namespace vendrake {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex routingMutex;
RequestTestRouting routingSetting;

void initializeCurlOnce() {
  static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialized;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool isControlOrBlank(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// RFC 9110 token: what a method may be made of.
bool isToken(std::string_view text) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           extra.find(c) != std::string_view::npos;
  });
}

// Blanks or control bytes in a name would let it end the header early; a
// colon would move the boundary between name and value.
bool isHeaderName(std::string_view name) {
  return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    return isControlOrBlank(static_cast<unsigned char>(c)) || c == ':';
  });
}

// Bytes that may not stand in an address but mean nothing to its parts: they
// go out percent-encoded, as a pasted "1 2" is meant. Control bytes still
// reject the address, since they could end the request line early.
bool isEncodedInAddress(unsigned char byte) {
  static constexpr std::string_view harmless = " \"<>\\^`{|}";
  return byte >= 0x80 || harmless.find(static_cast<char>(byte)) != std::string_view::npos;
}

// The address as it goes to the client, or empty when it is rejected.
std::string wireAddress(const Text& url) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const std::string utf8 = utf8FromText(url);
  if (!startsWithIgnoringCase(utf8, "http://") && !startsWithIgnoringCase(utf8, "https://")) {
    return {};
  }
  std::string address;
  address.reserve(utf8.size());
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (isEncodedInAddress(byte)) {
      address += '%';
      address += hex[byte >> 4];
      address += hex[byte & 15];
    } else if (isControlOrBlank(byte)) {
      return {};
    } else {
      address += c;
    }
  }
  return address;
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// The address parsed, with location (when given) resolved against it; null
// when either cannot be read.
Url parsedUrl(const std::string& address, const char* location = nullptr) {
  Url url(curl_url());
  if (url == nullptr || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    return nullptr;
  }
  if (location != nullptr &&
      curl_url_set(url.get(), CURLUPART_URL, location,
                   CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

// One part of a parsed address; empty when it has none.
std::string urlPart(const Url& url, CURLUPart part, unsigned int flags = 0) {
  char* value = nullptr;
  if (url == nullptr || curl_url_get(url.get(), part, &value, flags) != CURLUE_OK) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

// Scheme, host and port of an address, lower case; empty when it cannot be read.
std::string originOf(const std::string& address) {
  const Url url = parsedUrl(address);
  std::string origin;
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    const std::string value = urlPart(url, part, CURLU_DEFAULT_PORT);
    if (value.empty()) return {};
    for (const char c : value) origin += lowerAscii(c);
    origin += ' ';
  }
  return origin;
}

// Where a redirect sends the request: location resolved against the address
// that answered, with blanks and bytes beyond ASCII percent-encoded; empty
// when it cannot be read. Schemes other than http and https come out as they
// are, and the request to them fails.
std::string redirectTarget(const std::string& address, const std::string& location) {
  return urlPart(parsedUrl(address, location.c_str()), CURLUPART_URL);
}

// Without the blanks and tabs at either end, as a header value is taken.
std::string_view trimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == text.npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

Text textOfUtf8(std::string_view bytes) {
  return Text(convertBetween(bytes, kUtf8CodePage, kGbkCodePage));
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

}  // namespace

void setRequestTestRouting(RequestTestRouting routing) {
  std::lock_guard lock(routingMutex);
  routingSetting = std::move(routing);
}

class RequestObject::Impl {
 public:
  Impl(CURL* easy, CURLM* multi, RequestTestRouting routing)
      : easy_(easy), multi_(multi), routing_(std::move(routing)) {}
  ~Impl() {
    curl_multi_cleanup(multi_);
    curl_easy_cleanup(easy_);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    resolveMs_ = resolveMs;
    connectMs_ = connectMs;
    sendMs_ = sendMs;
    receiveMs_ = receiveMs;
  }

  void setProxy(int setting, const Text& server) {
    if (setting != kProxyFromEnvironment && setting != kProxyDirect && setting != kProxyNamed) {
      return;
    }
    proxySetting_ = setting;
    proxyServer_ = setting == kProxyNamed ? utf8FromText(server) : std::string();
  }

  void open(const Text& method, const Text& url, bool async) {
    opened_ = false;
    headers_.clear();
    proxyHeaders_.clear();
    clearReply();
    std::string methodText = utf8FromText(method);
    std::string address = wireAddress(url);
    if (async || !isToken(methodText) || address.empty()) return;
    method_ = std::move(methodText);
    address_ = std::move(address);
    opened_ = true;
  }

  void setOption(int option, int value) {
    if (option == kOptionEnableRedirects) followRedirects_ = value != 0;
    if (option == kOptionSslErrorIgnoreFlags) ignoreFlags_ = value;
  }

  void setRequestHeader(const Text& name, const Text& value) {
    if (!opened_) return;
    std::string nameText = utf8FromText(name);
    std::string valueText = utf8FromText(value);
    if (!isHeaderName(nameText) || valueText.find_first_of("\r\n") != std::string::npos) return;
    // The client frames the body itself: a length of the caller's that
    // disagreed with it would leave the rest to be read as a next request.
    if (equalIgnoringCase(nameText, "Content-Length") ||
        equalIgnoringCase(nameText, "Transfer-Encoding")) {
      return;
    }
    auto& list = equalIgnoringCase(nameText, "Proxy-Authorization") ? proxyHeaders_ : headers_;
    std::erase_if(list, [&](const Header& h) { return equalIgnoringCase(h.name, nameText); });
    list.push_back({std::move(nameText), std::move(valueText)});
  }

  void send(std::string_view body) {
    clearReply();
    if (opened_ && !performFollowingRedirects(body)) clearReply();
  }

  ByteArray body() const { return ByteArray(std::string_view(body_)); }
  ByteArray takeBody() { return ByteArray(std::exchange(body_, ByteString())); }
  long status() const { return status_; }
  const std::string& reason() const { return reason_; }
  std::string headerBlock() const {
    std::string block;
    for (const std::string& line : headerLines_) {
      if (!block.empty()) block += "\r\n";
      block += line;
    }
    return block;
  }

 private:
  struct Header {
    std::string name;
    std::string value;
  };

  void clearReply() {
    body_ = ByteString();
    bodyStarted_ = false;
    headerLines_.clear();
    reason_.clear();
    location_.clear();
    headerEnded_ = false;
    redirectEnded_ = false;
    status_ = 0;
  }

  long capped(int ms) const {
    const int cap = routing_.timeoutCapMs;
    if (cap <= 0) return ms;
    return ms <= 0 ? cap : std::min(ms, cap);
  }

  void noteActivity() { lastActivity_ = Clock::now(); }

  static bool hasHeader(const std::vector<Header>& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const Header& h) { return equalIgnoringCase(h.name, name); });
  }

  // A value of blanks only goes out in the "name;" form: in the "name:" form
  // the client would take it for a request to drop the header.
  static std::string headerLine(const Header& header) {
    const bool blank = header.value.find_first_not_of(" \t") == std::string::npos;
    return blank ? header.name + ";" : header.name + ": " + header.value;
  }

  bool performFollowingRedirects(std::string_view body);
  // The current reply is a redirect that will be followed.
  bool followsRedirect() const {
    long code = 0;
    return followRedirects_ && !location_.empty() &&
           curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code >= 300 &&
           code < 400 && code != 304;
  }
  bool perform(const std::string& method, const std::string& address, std::string_view body,
               bool sameOrigin, bool bodyDropped);
  bool startBody();

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static int onConnected(void* self, char*, char*, int, int);
  static int onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t,
                        curl_off_t uploaded);

  CURL* easy_;
  CURLM* multi_;
  RequestTestRouting routing_;

  int resolveMs_ = 60000;
  int connectMs_ = 60000;
  int sendMs_ = 30000;
  int receiveMs_ = 30000;
  int proxySetting_ = kProxyFromEnvironment;
  std::string proxyServer_;
  bool followRedirects_ = true;
  int ignoreFlags_ = 0;

  bool opened_ = false;
  std::string method_;
  std::string address_;
  std::vector<Header> headers_;
  std::vector<Header> proxyHeaders_;

  ByteString body_;
  bool bodyStarted_ = false;
  std::vector<std::string> headerLines_;
  std::string reason_;
  bool headerEnded_ = false;    // the blank line after the current reply's headers was seen
  std::string location_;        // the current reply's first non-empty Location
  bool redirectEnded_ = false;  // the transfer was ended after a redirect's header block
  long status_ = 0;

  Clock::time_point lastActivity_;
  bool connected_ = false;
  curl_off_t uploadSize_ = 0;
  curl_off_t uploaded_ = 0;
  curl_off_t downloaded_ = 0;
};

std::size_t RequestObject::Impl::onBody(char* data, std::size_t size, std::size_t count,
                                        void* self) {
  auto& impl = *static_cast<Impl*>(self);
  const std::size_t n = size * count;
  impl.noteActivity();
  if (!impl.bodyStarted_ && !impl.startBody()) return 0;  // aborts the transfer
  if (n > kMaxResponseBodyBytes - impl.body_.size()) return 0;
  impl.body_.append(data, n);
  return n;
}

// Only a body that travels is held to the limit: a HEAD, 204 or 304 reply may
// announce any length. An announced length within it is taken at its word, so
// a large body is stored once instead of regrown.
bool RequestObject::Impl::startBody() {
  bodyStarted_ = true;
  curl_off_t announced = -1;
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced > static_cast<curl_off_t>(kMaxResponseBodyBytes)) return false;
  if (announced > 0) body_.reserve(static_cast<std::size_t>(announced));
  return true;
}

std::size_t RequestObject::Impl::onHeader(char* data, std::size_t size, std::size_t count,
                                          void* self) {
  auto& impl = *static_cast<Impl*>(self);
  const std::size_t n = size * count;
  impl.noteActivity();
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // Each status line opens a new reply (interim, redirect or final); only
    // the last one's headers are kept.
    impl.headerLines_.clear();
    impl.reason_.clear();
    impl.location_.clear();
    impl.headerEnded_ = false;
    const std::size_t code = line.find(' ');
    const std::size_t reason = code == line.npos ? line.npos : line.find(' ', code + 1);
    if (reason != line.npos) impl.reason_ = line.substr(reason + 1);
  } else if (line.empty()) {
    impl.headerEnded_ = true;
    // A redirect about to be followed is done with: its body, cut short or
    // still to come, matters to nobody, so the transfer ends here (the client
    // reports a write error). A proxy's answer to CONNECT comes before the
    // connection is ready and is never taken for one.
    if (impl.connected_ && impl.followsRedirect()) {
      impl.redirectEnded_ = true;
      return 0;
    }
  } else if (impl.headerEnded_) {
    // Fields after the body of a chunked reply are trailers, not headers: a
    // "Set-Cookie" there must not be taken for one.
  } else if ((line.front() == ' ' || line.front() == '\t') && !impl.headerLines_.empty()) {
    // An obsolete folded continuation belongs to the header above it; one of
    // blanks only adds nothing.
    const std::string_view more = trimBlanks(line);
    if (!more.empty()) {
      std::string& above = impl.headerLines_.back();
      if (!above.ends_with(": ")) above += ' ';
      above += more;
    }
  } else {
    // Readers take a name as what comes before ": ", so every header is kept
    // in that one shape whatever spacing the server used around the value.
    const std::size_t colon = line.find(':');
    if (colon == line.npos) {
      impl.headerLines_.emplace_back(line);
    } else {
      std::string shaped(line.substr(0, colon));
      shaped += ": ";
      shaped += trimBlanks(line.substr(colon + 1));
      if (impl.location_.empty() && equalIgnoringCase(line.substr(0, colon), "Location")) {
        impl.location_ = trimBlanks(line.substr(colon + 1));
      }
      impl.headerLines_.push_back(std::move(shaped));
    }
  }
  return n;
}

int RequestObject::Impl::onConnected(void* self, char*, char*, int, int) {
  auto& impl = *static_cast<Impl*>(self);
  impl.connected_ = true;
  impl.noteActivity();
  return CURL_PREREQFUNC_OK;
}

int RequestObject::Impl::onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t,
                                    curl_off_t uploaded) {
  auto& impl = *static_cast<Impl*>(self);
  if (uploaded != impl.uploaded_ || downloaded != impl.downloaded_) {
    impl.uploaded_ = uploaded;
    impl.downloaded_ = downloaded;
    impl.noteActivity();
  }
  return 0;
}

bool RequestObject::Impl::performFollowingRedirects(std::string_view body) {
  constexpr int kMaxRedirects = 10;
  std::string method = method_;
  std::string address = address_;
  const std::string firstOrigin = originOf(address_);
  bool bodyDropped = false;
  for (int redirects = 0;; ++redirects) {
    if (!perform(method, address, body, originOf(address) == firstOrigin, bodyDropped)) {
      return false;
    }
    if (!redirectEnded_) return true;
    if (redirects == kMaxRedirects) return false;
    address = redirectTarget(address, location_);
    if (address.empty()) return false;
    // RFC 9110 15.4: after 303 the new address is fetched, not sent to again;
    // after 301 and 302 a POST becomes a GET, as browsers do.
    const bool toGet =
        status_ == 303 ? method != "HEAD" : (status_ == 301 || status_ == 302) && method == "POST";
    if (toGet) {
      method = "GET";
      body = {};
      bodyDropped = true;
    }
    clearReply();
  }
}

bool RequestObject::Impl::perform(const std::string& method, const std::string& address,
                                  std::string_view body, bool sameOrigin, bool bodyDropped) {
  CURL* const h = easy_;
  curl_easy_reset(h);
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK;
  };

  set(CURLOPT_NOSIGNAL, 1L);
  // A name lookup that outlives the set-up time-out is left to finish on its
  // own instead of holding the caller until the system resolver gives up.
  set(CURLOPT_QUICK_EXIT, 1L);
  set(CURLOPT_URL, address.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Redirects are followed here, one request at a time, so that the method
  // after a 303 is ours to choose: the client would repeat a PUT or DELETE.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  constexpr int chainChecks = kIgnoreUnknownCa | kIgnoreWrongUsage | kIgnoreCertDateInvalid;
  set(CURLOPT_SSL_VERIFYPEER, (ignoreFlags_ & chainChecks) == chainChecks ? 0L : 1L);
  set(CURLOPT_SSL_VERIFYHOST, (ignoreFlags_ & kIgnoreCertNameInvalid) != 0 ? 0L : 2L);
  if (!routing_.caFile.empty()) set(CURLOPT_CAINFO, routing_.caFile.c_str());
  // Left unset, the client takes the proxy from the environment variables.
  if (proxySetting_ == kProxyNamed) {
    // A proxy named by the caller takes every request: no_proxy in the
    // environment bypasses only the proxy the environment gives.
    set(CURLOPT_PROXY, proxyServer_.c_str());
    set(CURLOPT_NOPROXY, "");
  }
  if (proxySetting_ == kProxyDirect) set(CURLOPT_PROXY, "");

  const bool unbounded = resolveMs_ <= 0 || connectMs_ <= 0;
  const long setUpMs = capped(unbounded ? 0 : std::max(resolveMs_, connectMs_));
  set(CURLOPT_CONNECTTIMEOUT_MS, std::max(setUpMs, 0L));

  const bool hasBody = method != "HEAD" && (!body.empty() || method == "POST" || method == "PUT");
  if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (hasBody) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // The client's own Accept, Expect and form Content-Type are switched off so
  // that only what the caller set goes out. Credentials and the caller's Host
  // stay with the first address's origin, as the client would keep them.
  // Once a redirect has turned the request into a GET, the headers that
  // described the dropped body describe nothing (RFC 9110 15.4).
  CurlList serverHeaders;
  CurlList proxyHeaders;
  CurlList connectTo;
  for (const Header& header : headers_) {
    if (!sameOrigin &&
        (equalIgnoringCase(header.name, "Authorization") ||
         equalIgnoringCase(header.name, "Cookie") || equalIgnoringCase(header.name, "Host"))) {
      continue;
    }
    if (bodyDropped && (startsWithIgnoringCase(header.name, "Content-") ||
                        equalIgnoringCase(header.name, "Digest") ||
                        equalIgnoringCase(header.name, "Last-Modified"))) {
      continue;
    }
    ok = ok && serverHeaders.append(headerLine(header));
  }
  if (!hasHeader(headers_, "Accept")) ok = ok && serverHeaders.append("Accept:");
  if (!hasHeader(headers_, "Expect")) ok = ok && serverHeaders.append("Expect:");
  if (hasBody && !hasHeader(headers_, "Content-Type")) {
    ok = ok && serverHeaders.append("Content-Type:");
  }
  for (const Header& header : proxyHeaders_) ok = ok && proxyHeaders.append(headerLine(header));
  for (const std::string& entry : routing_.connectTo) ok = ok && connectTo.append(entry);
  set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  set(CURLOPT_HTTPHEADER, serverHeaders.get());
  set(CURLOPT_PROXYHEADER, proxyHeaders.get());
  if (connectTo.get() != nullptr) set(CURLOPT_CONNECT_TO, connectTo.get());

  set(CURLOPT_WRITEFUNCTION, &Impl::onBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_HEADERFUNCTION, &Impl::onHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_PREREQFUNCTION, &Impl::onConnected);
  set(CURLOPT_PREREQDATA, static_cast<void*>(this));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
  if (!ok) return false;

  connected_ = false;
  redirectEnded_ = false;
  uploadSize_ = hasBody ? static_cast<curl_off_t>(body.size()) : 0;
  uploaded_ = 0;
  downloaded_ = 0;
  noteActivity();
  if (curl_multi_add_handle(multi_, h) != CURLM_OK) return false;

  // Driven step by step rather than by curl_easy_perform so that the idle
  // bounds of sending and receiving hold to the millisecond.
  bool finished = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
    if (running == 0) {
      finished = true;
      break;
    }
    long waitMs = 1000;
    if (connected_) {
      const long limit = capped(uploaded_ < uploadSize_ ? sendMs_ : receiveMs_);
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
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(waitMs), &events);
    if (events > 0) noteActivity();
  }

  CURLcode result = CURLE_OPERATION_TIMEDOUT;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (finished && message->msg == CURLMSG_DONE && message->easy_handle == h) {
      result = message->data.result;
    }
  }
  curl_multi_remove_handle(multi_, h);
  if (result == CURLE_WRITE_ERROR && redirectEnded_) result = CURLE_OK;
  long connectCode = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (result != CURLE_OK) {
    // A proxy that refuses the tunnel has answered: its reply (the client
    // keeps no body of it) tells the caller more than "no network" would.
    if (connectCode < 300 || !headerEnded_) return false;
    body_.clear();
    status_ = connectCode;
    return true;
  }
  // A reply cut inside its header block is no reply, whatever its status line said.
  if (!headerEnded_) return false;
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  status_ = code;
  return true;
}

RequestObject RequestObject::create() {
  initializeCurlOnce();
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (easy == nullptr || multi == nullptr) {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
    return {};
  }
  RequestTestRouting routing;
  {
    std::lock_guard lock(routingMutex);
    routing = routingSetting;
  }
  RequestObject object;
  object.impl_ = std::make_shared<Impl>(easy, multi, std::move(routing));
  return object;
}

void RequestObject::setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
  if (impl_) impl_->setTimeouts(resolveMs, connectMs, sendMs, receiveMs);
}

void RequestObject::setProxy(int setting, const Text& server) {
  if (impl_) impl_->setProxy(setting, server);
}

void RequestObject::open(const Text& method, const Text& url, bool async) {
  if (impl_) impl_->open(method, url, async);
}

void RequestObject::setOption(int option, int value) {
  if (impl_) impl_->setOption(option, value);
}

void RequestObject::setRequestHeader(const Text& name, const Text& value) {
  if (impl_) impl_->setRequestHeader(name, value);
}

void RequestObject::send(const ByteArray& body) {
  if (impl_) impl_->send(body.view());
}

void RequestObject::send(const Text& body) {
  if (impl_) impl_->send(utf8FromText(body));
}

ByteArray RequestObject::responseBody() const { return impl_ ? impl_->body() : ByteArray(); }

ByteArray RequestObject::takeResponseBody() { return impl_ ? impl_->takeBody() : ByteArray(); }

Text RequestObject::allResponseHeaders() const {
  return impl_ ? textOfUtf8(impl_->headerBlock()) : Text();
}

int RequestObject::status() const { return impl_ ? static_cast<int>(impl_->status()) : 0; }

Text RequestObject::statusText() const { return impl_ ? textOfUtf8(impl_->reason()) : Text(); }

}  // namespace vendrake
