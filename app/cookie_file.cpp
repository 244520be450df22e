#include "app/cookie_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#include "runtime/ascii.h"

namespace vendrake {
namespace {

// Far beyond the cookies of a whole browser profile.
constexpr std::size_t kMaxCookieFileBytes = std::size_t{16} << 20;

struct Cookie {
  std::string domain;
  bool includeSubdomains = false;
  std::string path;
  std::int64_t expiry = 0;
  std::string name;
  std::string value;
};

std::optional<bool> flag(std::string_view field) {
  if (equalsIgnoringAsciiCase(field, "true")) return true;
  if (equalsIgnoringAsciiCase(field, "false")) return false;
  return std::nullopt;
}

// What a Cookie header can carry unchanged: printable ASCII without ';'.
bool sendable(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e || c == ';') return false;
  }
  return true;
}

// What is wrong with a cookie that is to be sent; empty when nothing is.
std::string unsendable(const Cookie& cookie) {
  if (cookie.name.empty() || cookie.name.find_first_of("= ") != std::string::npos ||
      !sendable(cookie.name)) {
    return "the cookie name is empty or holds characters a cookie cannot carry";
  }
  if (!sendable(cookie.value)) return "the cookie value holds characters a cookie cannot carry";
  return {};
}

// Reads one cookie line; returns what is wrong with its form, empty when
// nothing is. Name and value are checked only where the cookie is sent: a
// whole browser's export holds other sites' cookies, whose values may be
// anything the browser took.
std::string parseLine(std::string_view line, Cookie& cookie) {
  // The value is all after the sixth tab: exporters write a value that holds
  // a tab as it is.
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = fields.size() == 6 ? line.npos : line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 7) {
    return "expected 7 tab-separated fields, found " + std::to_string(fields.size());
  }
  std::string_view domain = fields[0];
  const std::optional<bool> includeSubdomains = flag(fields[1]);
  const std::optional<bool> secure = flag(fields[3]);
  if (!includeSubdomains || !secure) return "the flags must be TRUE or FALSE";
  // A leading dot is the older way to say "subdomains too".
  const bool dotted = domain.starts_with('.');
  if (dotted) domain.remove_prefix(1);
  if (domain.empty() || !sendable(domain)) return "the domain is not a host name";
  if (!fields[2].starts_with('/')) return "the path must start with '/'";

  // An empty expiry is how Python's cookie jar, and so yt-dlp, writes a
  // session cookie. Exporters that pass on the browser's own figure write a
  // fraction of a second, which does not matter here.
  std::string_view expiry = fields[4];
  if (const std::size_t point = expiry.find('.');
      point != expiry.npos && point != 0 && point + 1 < expiry.size() &&
      expiry.find_first_not_of("0123456789", point + 1) == expiry.npos) {
    expiry = expiry.substr(0, point);
  }
  if (expiry.find_first_not_of("0123456789") != std::string_view::npos) {
    return "the expiry must be a number of seconds since 1970";
  }
  // A date beyond what 64 bits count is as good as never.
  if (!expiry.empty() &&
      std::from_chars(expiry.data(), expiry.data() + expiry.size(), cookie.expiry).ec ==
          std::errc::result_out_of_range) {
    cookie.expiry = std::numeric_limits<std::int64_t>::max();
  }

  cookie.domain = asciiLowered(domain);
  cookie.includeSubdomains = *includeSubdomains || dotted;
  cookie.path = fields[2];
  cookie.name = fields[5];
  cookie.value = fields[6];
  return {};
}

bool coversHost(const Cookie& cookie, const std::string& host) {
  if (host == cookie.domain) return true;
  return cookie.includeSubdomains && host.size() > cookie.domain.size() &&
         host.ends_with(cookie.domain) && host[host.size() - cookie.domain.size() - 1] == '.';
}

// "/x" covers "/x" and "/x/..." but not "/xy".
bool coversPath(const Cookie& cookie, std::string_view path) {
  if (!path.starts_with(cookie.path)) return false;
  return path.size() == cookie.path.size() || cookie.path.ends_with('/') ||
         path[cookie.path.size()] == '/';
}

}  // namespace

std::optional<Text> readCookieFile(const std::string& fileName, std::string_view host,
                                   std::string_view path, std::int64_t now, std::string& error) {
  const auto unreadable = [&] {
    error = "cannot read the cookie file " + fileName + ": " + std::strerror(errno);
    return std::nullopt;
  };
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return unreadable();
  // Read whole but bounded: a device or a wrong file must not fill the memory.
  // Read in pieces, so that a file of a few lines costs a few lines of memory
  // rather than the whole bound.
  std::string content;
  std::array<char, 64 * 1024> piece;
  while (content.size() <= kMaxCookieFileBytes) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    content.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) return unreadable();
  if (content.size() > kMaxCookieFileBytes) {
    error = fileName + ": larger than any cookie file (" +
            std::to_string(kMaxCookieFileBytes >> 20) + " MiB)";
    return std::nullopt;
  }

  return readCookieText(content, fileName, host, path, now, error);
}

std::optional<Text> readCookieText(std::string_view content, const std::string& fileName,
                                   std::string_view host, std::string_view path, std::int64_t now,
                                   std::string& error, bool* nothingLeft) {
  if (nothingLeft != nullptr) *nothingLeft = false;
  const std::string requestHost = asciiLowered(host);
  std::string cookies;
  std::string_view rest = content;
  for (int number = 1; !rest.empty(); ++number) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.ends_with('\r')) line.remove_suffix(1);
    constexpr std::string_view httpOnly = "#HttpOnly_";
    if (line.starts_with(httpOnly)) {
      line.remove_prefix(httpOnly.size());
    } else if (line.starts_with('#') || line.find_first_not_of(" \t") == line.npos) {
      continue;
    }
    Cookie cookie;
    std::string wrong = parseLine(line, cookie);
    const bool sent = wrong.empty() && (cookie.expiry == 0 || cookie.expiry > now) &&
                      coversHost(cookie, requestHost) && coversPath(cookie, path);
    if (sent) wrong = unsendable(cookie);
    if (!wrong.empty()) {
      error = fileName + ":" + std::to_string(number) + ": " + wrong;
      return std::nullopt;
    }
    if (sent) {
      if (!cookies.empty()) cookies += "; ";
      cookies += cookie.name + "=" + cookie.value;
    }
  }
  if (cookies.empty()) {
    if (nothingLeft != nullptr) *nothingLeft = true;
    error = fileName + ": no cookie in it for " + std::string(host) +
            " that has not expired; export the cookies again after logging in";
    return std::nullopt;
  }
  return Text(cookies);
}

}  // namespace vendrake
