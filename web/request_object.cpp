/*
 * Implements the request object as a shared Impl holding three groups of state: settings kept
 * across open(), the opened request, and the last reply. open() checks the method and address,
 * setRequestHeader() fills two header lists, and send() runs performFollowingRedirects. That loop
 * builds one TransferRequest per hop, filters the caller's headers for that hop, and lets
 * performTransfer write the reply head and body into reply_ and body_. The process-wide test
 * routing is copied into each object under a mutex when create() makes it.
 */
#include "web/request_object.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

#include "runtime/ascii.h"
#include "runtime/codepage.h"
#include "web/curl_transfer.h"
#include "web/redirect_policy.h"
#include "web/reply_headers.h"
#include "web/wire_address.h"

namespace vendrake {
namespace {

// Guards routingSetting between setRequestTestRouting and create().
std::mutex routingMutex;
RequestTestRouting routingSetting;

// RFC 9110 token: what a method may be made of.
bool isToken(std::string_view text) {
  // These are the punctuation bytes a token allows besides letters and digits: "GET" and
  // "M-SEARCH" pass, while "GE T" and an empty method fail.
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return isAsciiAlphanumeric(c) || extra.find(c) != std::string_view::npos;
  });
}

// Blanks or control bytes in a name would let it end the header early; a
// colon would move the boundary between name and value.
bool isHeaderName(std::string_view name) {
  return !name.empty() && std::none_of(name.begin(), name.end(),
                                       [](char c) { return isAsciiControlOrSpace(c) || c == ':'; });
}

Text textOfUtf8(std::string_view bytes) {
  return Text(convertBetween(bytes, kUtf8CodePage, kGbkCodePage));
}

struct Header {
  std::string name;
  std::string value;
};

}  // namespace

void setRequestTestRouting(RequestTestRouting routing) {
  std::lock_guard lock(routingMutex);
  routingSetting = std::move(routing);
}

class RequestObject::Impl {
 public:
  // The routing is a copy taken when the object was made, so later test settings leave this object
  // as it is.
  explicit Impl(RequestTestRouting routing) : routing_(std::move(routing)) {}

  void setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    resolveMs_ = resolveMs;
    connectMs_ = connectMs;
    sendMs_ = sendMs;
    receiveMs_ = receiveMs;
  }

  void setProxy(int setting, const Text& server) {
    // An unknown setting is ignored and keeps the previous proxy. The server is kept only for
    // kProxyNamed, so switching to direct forgets it.
    if (setting != kProxyFromEnvironment && setting != kProxyDirect && setting != kProxyNamed) {
      return;
    }
    proxySetting_ = setting;
    proxyServer_ = setting == kProxyNamed ? utf8FromText(server) : std::string();
  }

  void open(const Text& method, const Text& url, bool async) {
    // The object is marked unopened and its headers and reply are cleared before validation, so a
    // rejected open still drops the previous request and the following send does nothing.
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
    // The header is silently ignored when its name is not allowed or its value could split the
    // line; an empty value is accepted.
    if (!isHeaderName(nameText) || valueText.find_first_of("\r\n") != std::string::npos) return;
    // The client frames the body itself: a length of the caller's that
    // disagreed with it would leave the rest to be read as a next request.
    if (equalsIgnoringAsciiCase(nameText, "Content-Length") ||
        equalsIgnoringAsciiCase(nameText, "Transfer-Encoding")) {
      return;
    }
    auto& list =
        equalsIgnoringAsciiCase(nameText, "Proxy-Authorization") ? proxyHeaders_ : headers_;
    // Erasing any header of the same name first keeps at most one per name, ASCII case ignored. A
    // re-set header also moves to the end of the list.
    std::erase_if(list, [&](const Header& h) { return equalsIgnoringAsciiCase(h.name, nameText); });
    list.push_back({std::move(nameText), std::move(valueText)});
  }

  void send(std::string_view body) {
    clearReply();
    // The reply is cleared before the transfer and again on failure, so a failed send leaves
    // status 0 and an empty body and headers. kProxyRefused counts as success and keeps the
    // proxy's reply.
    if (opened_ && !performFollowingRedirects(body)) clearReply();
  }

  ByteArray body() const { return ByteArray(std::string_view(body_)); }
  ByteArray takeBody() { return ByteArray(std::exchange(body_, ByteString())); }
  long status() const { return reply_.status(); }
  const std::string& reason() const { return reply_.reason(); }
  std::string headerBlock() const { return reply_.block(); }
  const std::string& replyAddress() const { return replyAddress_; }

 private:
  void clearReply() {
    reply_.clear();
    body_ = ByteString();
    replyAddress_.clear();
  }

  // With a cap above 0, an unbounded time-out (0 or below) becomes the cap and a larger one is
  // lowered to it. For example, with a cap of 2000 both 60000 and 0 give 2000; with no cap every
  // value passes unchanged.
  long capped(int ms) const {
    const int cap = routing_.timeoutCapMs;
    if (cap <= 0) return ms;
    return ms <= 0 ? cap : std::min(ms, cap);
  }

  TransferSettings transferSettings(bool carriesCredentials) const;
  Clock::time_point deadline(const TransferSettings& settings) const;
  bool performFollowingRedirects(std::string_view body);

  // Settings, kept across open().
  RequestTestRouting routing_;
  int resolveMs_ = 60000;
  int connectMs_ = 60000;
  int sendMs_ = 30000;
  int receiveMs_ = 30000;
  int proxySetting_ = kProxyFromEnvironment;
  std::string proxyServer_;
  bool followRedirects_ = true;
  int ignoreFlags_ = 0;

  // The opened request.
  bool opened_ = false;
  std::string method_;
  std::string address_;
  std::vector<Header> headers_;
  std::vector<Header> proxyHeaders_;

  // The reply: the last one's head (its status too), its body, and where it
  // came from.
  ReplyHeaders reply_;
  ByteString body_;
  std::string replyAddress_;
};

TransferSettings RequestObject::Impl::transferSettings(bool carriesCredentials) const {
  TransferSettings settings;
  // A Cookie or Authorization header goes only to a server whose certificate
  // holds, whatever checks the caller dropped.
  constexpr int chainChecks = kIgnoreUnknownCa | kIgnoreWrongUsage | kIgnoreCertDateInvalid;
  // The chain check stays on unless all three chain flags are set: 0x0100 alone still verifies the
  // chain, 0x2300 turns it off. Credentials force both checks on.
  settings.verifyPeer = carriesCredentials || (ignoreFlags_ & chainChecks) != chainChecks;
  settings.verifyHost = carriesCredentials || (ignoreFlags_ & kIgnoreCertNameInvalid) == 0;
  settings.caFile = routing_.caFile;
  settings.proxySetting = proxySetting_;
  settings.proxyServer = proxyServer_;
  const bool unbounded = resolveMs_ <= 0 || connectMs_ <= 0;
  // Set-up is bounded by the larger of resolve and connect, so 60000 and 15000 give 60000. If
  // either is 0 or below, set-up gets only the cap as its bound, and negative results are clamped
  // to 0.
  settings.setUpMs = std::max(capped(unbounded ? 0 : std::max(resolveMs_, connectMs_)), 0L);
  settings.sendMs = std::max(capped(sendMs_), 0L);
  settings.receiveMs = std::max(capped(receiveMs_), 0L);
  settings.connectTo = routing_.connectTo;
  settings.freshConnections = routing_.previousWire;
  return settings;
}

// One deadline for the request and all its redirects: the sum of one
// exchange's bounds, or none when one of them is unbounded.
Clock::time_point RequestObject::Impl::deadline(const TransferSettings& settings) const {
  // With the defaults 60000, 30000 and 30000, the whole exchange including redirects must end
  // within 120000 ms of this call; any 0 leaves it unbounded.
  if (settings.setUpMs <= 0 || settings.sendMs <= 0 || settings.receiveMs <= 0) {
    return Clock::time_point::max();
  }
  return Clock::now() +
         std::chrono::milliseconds(settings.setUpMs + settings.sendMs + settings.receiveMs);
}

bool RequestObject::Impl::performFollowingRedirects(std::string_view body) {
  std::string method = method_;
  std::string address = address_;
  // Credential and Host headers go only on hops whose origin equals this one, including a later
  // hop that returns to it.
  const std::string firstOrigin = originOf(address_);
  bool bodyDropped = false;
  auto referer = std::find_if(headers_.begin(), headers_.end(), [](const Header& h) {
    return equalsIgnoringAsciiCase(h.name, "Referer");
  });
  // The caller's Referer goes out unchanged on the first hop. After that hopReferer, rewritten at
  // each redirect, replaces it, and once it is empty no Referer is sent again.
  std::string hopReferer = referer == headers_.end() ? std::string() : referer->value;
  // The deadline is computed once so every hop shares the same end; certificate settings do not
  // affect it.
  const Clock::time_point end = deadline(transferSettings(false));
  for (int redirects = 0;; ++redirects) {
    TransferRequest request{method, address, body};
    request.followRedirects = followRedirects_;
    request.deadline = end;
    const bool sameOrigin = originOf(address) == firstOrigin;
    // Only headers actually sent on this hop set this flag, so credentials dropped at a foreign
    // origin do not force certificate checks there.
    bool carriesCredentials = false;
    for (const Header& header : headers_) {
      // Credentials and the caller's Host stay with the first address's
      // origin. Once a redirect has turned the request into a GET, the
      // headers that described the dropped body describe nothing.
      if (!sameOrigin && staysWithFirstOrigin(header.name)) continue;
      if (bodyDropped && describesBody(header.name)) continue;
      if (redirects > 0 && equalsIgnoringAsciiCase(header.name, "Referer")) {
        if (!hopReferer.empty()) request.headers.emplace_back(header.name, hopReferer);
        continue;
      }
      carriesCredentials = carriesCredentials || carriesCredential(header.name);
      request.headers.emplace_back(header.name, header.value);
    }
    for (const Header& header : proxyHeaders_) {
      request.proxyHeaders.emplace_back(header.name, header.value);
    }
    // performTransfer writes the head into reply_ and the body into body_; the hop's address is
    // recorded even for a failed hop, which send then clears.
    const TransferResult result =
        performTransfer(transferSettings(carriesCredentials), request, reply_, body_);
    replyAddress_ = address;
    switch (result.outcome) {
      case TransferOutcome::kFailed:
        return false;
      case TransferOutcome::kReply:
      case TransferOutcome::kProxyRefused:
        return true;
      case TransferOutcome::kRedirect:
        break;
    }
    // redirects counts the hops already followed, so with kMaxRedirects at 10 the eleventh
    // redirect reply fails the request.
    if (redirects == kMaxRedirects) return false;
    // The Location is resolved against the current address; an empty result fails the request.
    const std::string next = redirectTarget(address, reply_.location());
    if (next.empty()) return false;
    const RedirectMethod after = methodAfterRedirect(reply_.status(), method);
    if (after.bodyDropped) {
      // The body is gone for the rest of the chain and bodyDropped stays set, so body headers stay
      // away even if a later redirect keeps the method.
      body = {};
      bodyDropped = true;
    }
    method = after.method;
    if (!hopReferer.empty()) hopReferer = refererForHop(hopReferer, next);
    address = next;
    // Clearing here keeps a redirect's status and headers from mixing with the next hop's reply.
    clearReply();
  }
}

RequestObject RequestObject::create() {
  RequestTestRouting routing;
  {
    std::lock_guard lock(routingMutex);
    routing = routingSetting;
  }
  RequestObject object;
  object.impl_ = std::make_shared<Impl>(std::move(routing));
  return object;
}

// Each public member forwards to Impl when the reference is not empty and does nothing otherwise.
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

std::string RequestObject::responseUrl() const {
  return impl_ ? impl_->replyAddress() : std::string();
}

}  // namespace vendrake
