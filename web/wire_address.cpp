#include "web/wire_address.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "runtime/ascii.h"
#include "runtime/codepage.h"

namespace vendrake {
namespace {

// Bytes that may not stand in an address but mean nothing to its parts: they
// go out percent-encoded, as a pasted "1 2" is meant. Control bytes still
// reject the address, since they could end the request line early.
bool isEncodedInAddress(unsigned char byte) {
  static constexpr std::string_view harmless = " \"<>\\^`{|}";
  return byte >= 0x80 || harmless.find(static_cast<char>(byte)) != std::string_view::npos;
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// The address parsed, with location (when given) resolved against it; null
// when either cannot be read.
Url parsedUrl(std::string_view address, const std::string* location = nullptr) {
  Url url(curl_url());
  const std::string text(address);
  if (url == nullptr || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return nullptr;
  }
  if (location != nullptr &&
      curl_url_set(url.get(), CURLUPART_URL, location->c_str(),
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

}  // namespace

std::string wireAddress(const Text& url) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const std::string utf8 = utf8FromText(url);
  if (!startsWithIgnoringAsciiCase(utf8, "http://") &&
      !startsWithIgnoringAsciiCase(utf8, "https://")) {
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
    } else if (isAsciiControlOrSpace(c)) {
      return {};
    } else {
      address += c;
    }
  }
  return address;
}

std::string originOf(std::string_view address) {
  const Url url = parsedUrl(address);
  std::string origin;
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    const std::string value = urlPart(url, part, CURLU_DEFAULT_PORT);
    if (value.empty()) return {};
    origin += asciiLowered(value);
    origin += ' ';
  }
  return origin;
}

std::string hostOf(std::string_view address) {
  return asciiLowered(urlPart(parsedUrl(address), CURLUPART_HOST));
}

std::string schemeOf(std::string_view address) {
  return asciiLowered(urlPart(parsedUrl(address), CURLUPART_SCHEME));
}

std::string redirectTarget(std::string_view address, std::string_view location) {
  const std::string text(location);
  return urlPart(parsedUrl(address, &text), CURLUPART_URL);
}

std::string refererAddress(std::string_view address) {
  const std::string_view page = address.substr(0, address.find('#'));
  const std::size_t scheme = page.find("://");
  if (scheme == std::string_view::npos) return std::string(page);
  const std::size_t authority = scheme + 3;
  const std::size_t authorityEnd = std::min(page.find_first_of("/?", authority), page.size());
  // The last '@' of the authority ends the user information; an '@' of the
  // path or query is none.
  const std::size_t userEnd = page.substr(0, authorityEnd).rfind('@');
  if (userEnd == std::string_view::npos || userEnd < authority) return std::string(page);
  std::string referer(page.substr(0, authority));
  referer += page.substr(userEnd + 1);
  return referer;
}

std::string refererOrigin(std::string_view address) {
  const Url url = parsedUrl(address);
  const std::string scheme = urlPart(url, CURLUPART_SCHEME);
  const std::string host = urlPart(url, CURLUPART_HOST);
  if (scheme.empty() || host.empty()) return {};
  const std::string port = urlPart(url, CURLUPART_PORT);
  return asciiLowered(scheme) + "://" + host + (port.empty() ? "" : ":" + port) + "/";
}

}  // namespace vendrake
