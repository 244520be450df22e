/*
 * Runs the site's QR login through a caller-given LoginFetcher and does the cookie work that login
 * needs. start and newCode fetch a code and keep its key; poll sends that key and turns the site's
 * data.code into waiting, renewal (up to kMaxRenewals) or, on 0, finish. finish takes the login
 * cookies from the poll reply's Set-Cookie headers, or else from data.url's query, adds buvid3 and
 * buvid4 from the finger address, and keeps them only once checkLogin's nav request confirms the
 * login. read and refusal turn each reply into a SiteAnswer or a user-facing failure line. Cookie
 * headers are built by writing cookies as Netscape text and reading it back through
 * readCookieText.
 */
#include "app/qr_login.h"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <ctime>
#include <utility>

#include "app/cookie_file.h"
#include "app/site.h"
#include "runtime/ascii.h"
#include "runtime/text.h"
#include "web/web_request.h"

namespace vendrake {
namespace {

// kLoginLifetime is the expiry cookiesFromLoginUrl falls back to when the query has no usable
// Expires, and kIdentifierLifetime is what finish gives buvid3 and buvid4; both are counted from
// the clock's now.
constexpr std::int64_t kDaySeconds = 24 * 60 * 60;
// What the site gives a login and its browser identifiers.
constexpr std::int64_t kLoginLifetime = 180 * kDaySeconds;
constexpr std::int64_t kIdentifierLifetime = 365 * kDaySeconds;

// The site hands useless logins and 412 refusals to requests that do not look
// like its own web page's.
constexpr char kBrowserUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

// What a Cookie header can carry unchanged: printable ASCII without ';' (and,
// in a name, without '=' and blanks).
bool carriable(std::string_view text, bool isName) {
  // Only a name must be non-empty; an empty value passes, so "a=" can be carried.
  if (isName && text.empty()) return false;
  for (const char c : text) {
    // Bytes above 0x7e fail one of the two range tests whether char is signed or not, so any
    // non-ASCII byte is refused.
    if (c < 0x20 || c > 0x7e || c == ';' || (isName && (c == '=' || c == ' '))) return false;
  }
  return true;
}

// The whole text must be a number: empty text, "12a" or " 12" give nullopt, while "-5" gives -5
// because from_chars accepts a minus sign.
std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An HTTP date as cookies carry it ("Wed, 09 Jun 2027 10:18:14 GMT", or with
// dashes between day, month and year), in seconds since 1970.
std::optional<std::int64_t> httpDate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  std::tm when{};
  bool day = false, month = false, year = false, time = false;
  // Words are split on blanks, commas and dashes and recognised by shape rather than position.
  // "Wed, 09 Jun 2027 10:18:14 GMT" gives day 9 from "09", month 5 from "Jun", year 127 from
  // "2027" and the time from "10:18:14"; "Wed" and "GMT" match nothing.
  while (!text.empty()) {
    const std::size_t end = text.find_first_of(" ,-");
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end == text.npos ? text.size() : end + 1);
    if (word.empty()) continue;
    if (!time && word.size() == 8 && word[2] == ':' && word[5] == ':') {
      const auto hours = number(word.substr(0, 2)), minutes = number(word.substr(3, 2)),
                 seconds = number(word.substr(6, 2));
      if (!hours || !minutes || !seconds) return std::nullopt;
      when.tm_hour = static_cast<int>(*hours);
      when.tm_min = static_cast<int>(*minutes);
      when.tm_sec = static_cast<int>(*seconds);
      time = true;
    } else if (const auto value = number(word); value && !day && word.size() <= 2) {
      when.tm_mday = static_cast<int>(*value);
      day = true;
    } else if (value && !year && word.size() == 4) {
      when.tm_year = static_cast<int>(*value) - 1900;
      year = true;
    } else if (!month && word.size() >= 3) {
      for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (equalsIgnoringAsciiCase(word.substr(0, 3), kMonths[i])) {
          when.tm_mon = static_cast<int>(i);
          month = true;
        }
      }
    }
  }
  if (!day || !month || !year || !time) return std::nullopt;
  // timegm reads when as UTC and normalizes out-of-range fields, so a day 31 in a 30-day month
  // becomes the next month's first.
  return static_cast<std::int64_t>(timegm(&when));
}

// Either an exact match or a match on a whole trailing label: "example.com" covers
// "api.example.com" but not "badexample.com".
bool domainCovers(std::string_view domain, std::string_view host) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// One Set-Cookie value; nullopt for one to leave out.
std::optional<SiteCookie> readSetCookie(std::string_view line, const std::string& host,
                                        std::string_view path, std::int64_t now) {
  std::string_view pair = line.substr(0, line.find(';'));
  // attributes keeps the ';' that ends the pair, and the loop below drops one leading ';' on each
  // round.
  std::string_view attributes = line.substr(pair.size());
  const std::size_t equals = pair.find('=');
  if (equals == pair.npos) return std::nullopt;
  SiteCookie cookie;
  cookie.name = trimAsciiBlanks(pair.substr(0, equals));
  cookie.value = trimAsciiBlanks(pair.substr(equals + 1));
  cookie.domain = host;
  // Without a Path of its own a cookie belongs to the request's folder.
  cookie.path = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
  std::optional<std::int64_t> maxAge, expires;
  while (!attributes.empty()) {
    attributes.remove_prefix(1);
    const std::string_view attribute = attributes.substr(0, attributes.find(';'));
    attributes.remove_prefix(attribute.size());
    const std::size_t sign = attribute.find('=');
    const std::string_view key = trimAsciiBlanks(attribute.substr(0, sign));
    const std::string_view value =
        sign == attribute.npos ? std::string_view() : trimAsciiBlanks(attribute.substr(sign + 1));
    if (equalsIgnoringAsciiCase(key, "domain") && !value.empty()) {
      std::string domain = asciiLowered(value.starts_with('.') ? value.substr(1) : value);
      // A Domain that does not cover the request's host drops the whole cookie; the attribute is
      // not just ignored.
      if (!domainCovers(domain, host)) return std::nullopt;
      cookie.domain = std::move(domain);
      // Only a Domain attribute makes a cookie reach subdomains; without one it stays host-only.
      cookie.includeSubdomains = true;
    } else if (equalsIgnoringAsciiCase(key, "path") && value.starts_with('/')) {
      cookie.path = value;
    } else if (equalsIgnoringAsciiCase(key, "secure")) {
      cookie.secure = true;
    } else if (equalsIgnoringAsciiCase(key, "max-age")) {
      maxAge = number(value);
    } else if (equalsIgnoringAsciiCase(key, "expires")) {
      expires = httpDate(value);
    }
  }
  // Max-Age wins over Expires in whichever order they came, and zero or less drops the cookie.
  // With neither attribute, expiry stays 0 and the cookie is a session cookie.
  if (maxAge) {
    if (*maxAge <= 0) return std::nullopt;
    cookie.expiry = now + *maxAge;
  } else if (expires) {
    if (*expires <= now) return std::nullopt;
    cookie.expiry = *expires;
  }
  // This is checked on the trimmed name and value, which are the ones later written back into a
  // Cookie header.
  if (!carriable(cookie.name, true) || !carriable(cookie.value, false)) return std::nullopt;
  return cookie;
}

// Replaces a cookie of the same name, domain and path, as a browser does.
void keep(std::vector<SiteCookie>& cookies, SiteCookie cookie) {
  // The replaced cookie keeps its position in the list, and the later of two duplicates wins.
  for (SiteCookie& old : cookies) {
    if (old.name == cookie.name && old.domain == cookie.domain && old.path == cookie.path) {
      old = std::move(cookie);
      return;
    }
  }
  cookies.push_back(std::move(cookie));
}

// Every cookie built here reaches the whole site domain and its subdomains on every path, without
// the secure flag.
SiteCookie siteWideCookie(std::string name, std::string value, std::int64_t expiry) {
  return {.domain = kSiteCookieDomain,
          .includeSubdomains = true,
          .path = "/",
          .secure = false,
          .expiry = expiry,
          .name = std::move(name),
          .value = std::move(value)};
}

struct HostAndPath {
  std::string host;
  std::string path;
};

HostAndPath split(std::string_view address) {
  if (const std::size_t scheme = address.find("://"); scheme != address.npos) {
    address.remove_prefix(scheme + 3);
  }
  const std::size_t slash = address.find_first_of("/?");
  std::string host(address.substr(0, slash));
  std::string path = slash == address.npos || address[slash] == '?'
                         ? std::string("/")
                         : std::string(address.substr(slash, address.find('?', slash) - slash));
  return {asciiLowered(host.substr(0, host.find(':'))), std::move(path)};
}

// A reply read as the site's JSON; a failure's line when it is not one.
struct SiteAnswer {
  // root points into parser's parsed document, so it is valid only while this parser lives and has
  // not parsed again.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::string failure;
};

// The checks run in this order, so an empty failure means a 2xx reply whose body is a JSON object.
// Because siteFetcher forbids redirects, a 3xx status lands here as a failure.
void read(const LoginReply& reply, SiteAnswer& answer) {
  if (reply.status == 0) {
    answer.failure = "没有收到服务器的回应，请检查网络";
  } else if (reply.status < 200 || reply.status > 299) {
    answer.failure = "服务器回应 HTTP " + std::to_string(reply.status);
  } else if (answer.parser.parse(reply.body).get(answer.root) != simdjson::SUCCESS ||
             !answer.root.is_object()) {
    answer.failure = "站点的回应无法识别";
  }
}

// The site's own verdict: its code, and its message when the code is not 0.
std::optional<std::string> refusal(simdjson::dom::element object) {
  // A missing or non-integer code counts as an unrecognised reply; a non-zero code gives a line
  // with the code, followed by the message when it is a non-empty string.
  std::int64_t code = 0;
  if (object["code"].get_int64().get(code) != simdjson::SUCCESS) return "站点的回应无法识别";
  if (code == 0) return std::nullopt;
  std::string_view message;
  std::string line = "站点回应 " + std::to_string(code);
  if (object["message"].get_string().get(message) == simdjson::SUCCESS && !message.empty()) {
    line += " ";
    line += message;
  }
  return line;
}

QrLoginStatus failure(const std::string& why) {
  // The empty qrText leaves whichever code is already shown in place.
  return {QrLoginState::failed, "登录失败：" + why, {}};
}

}  // namespace

LoginFetcher siteFetcher() {
  return [](const LoginRequest& request) {
    Text headers = concatText(Text("User-Agent: "), Text(kBrowserUserAgent), Text("\r\nReferer: "),
                              Text(kSiteReferer));
    Text cookies(request.cookies.value_or(std::string()));
    Text responseHeaders;
    int status = 0;
    // methodIndex 1 is used for a POST and 0 for a GET; the Cookie option is set only when the
    // request carries cookies, so nullopt sends no Cookie header.
    WebRequestOptions options{.methodIndex = request.post ? 1 : 0,
                              .textBody = Text(request.formBody),
                              .headers = &headers,
                              .responseHeaders = &responseHeaders,
                              .statusCode = &status,
                              .forbidRedirects = true,
                              .autoMergeCookies = false,
                              .verifyCertificate = true};
    if (request.cookies) options.cookies = &cookies;
    const ByteArray body = webRequest(Text(request.url), options);
    return LoginReply{status, std::string(responseHeaders.view()), std::string(body.view())};
  };
}

std::vector<SiteCookie> cookiesFromSetCookie(std::string_view headers, std::string_view host,
                                             std::string_view path, std::int64_t now) {
  // The host is lowered so it compares equal to Domain values, which readSetCookie also lowers.
  const std::string requestHost = asciiLowered(host);
  std::vector<SiteCookie> cookies;
  while (!headers.empty()) {
    const std::size_t end = headers.find("\r\n");
    const std::string_view line = headers.substr(0, end);
    headers.remove_prefix(end == headers.npos ? headers.size() : end + 2);
    const std::size_t colon = line.find(':');
    // Status lines and other headers are skipped; the header name is matched without regard to
    // case and after trimming.
    if (colon == line.npos ||
        !equalsIgnoringAsciiCase(trimAsciiBlanks(line.substr(0, colon)), "set-cookie"))
      continue;
    if (auto cookie = readSetCookie(line.substr(colon + 1), requestHost, path, now)) {
      keep(cookies, std::move(*cookie));
    }
  }
  return cookies;
}

std::vector<SiteCookie> cookiesFromLoginUrl(std::string_view url, std::int64_t now) {
  static constexpr std::array<std::string_view, 5> kLoginNames = {
      "SESSDATA", "bili_jct", "DedeUserID", "DedeUserID__ckMd5", "sid"};
  std::string_view query = url.substr(std::min(url.size(), url.find('?') + 1));
  // Anything after '#' is a fragment and is dropped before the items are split.
  query = query.substr(0, query.find('#'));
  std::vector<std::pair<std::string_view, std::string_view>> found;
  std::int64_t expiry = now + kLoginLifetime;
  while (!query.empty()) {
    const std::string_view item = query.substr(0, query.find('&'));
    // The min handles the last item, which has no '&' after it.
    query.remove_prefix(std::min(query.size(), item.size() + 1));
    const std::size_t equals = item.find('=');
    if (equals == item.npos) continue;
    const std::string_view name = item.substr(0, equals), value = item.substr(equals + 1);
    if (name == "Expires") {
      // Seconds since 1970, or, from some servers, seconds from now.
      if (const auto seconds = number(value); seconds && *seconds > 0) {
        // With now at 1700000000, Expires=1800000000 is used as it is and Expires=15552000 becomes
        // 1715552000. Cookies are built only after the loop, so an Expires anywhere in the query
        // sets the expiry of all of them.
        expiry = *seconds > now ? *seconds : now + *seconds;
      }
    }
    for (const std::string_view loginName : kLoginNames) {
      // Names must match exactly, including case, and a value a Cookie header could not carry is
      // skipped.
      if (name == loginName && carriable(value, false)) found.emplace_back(name, value);
    }
  }
  std::vector<SiteCookie> cookies;
  for (const auto& [name, value] : found) {
    keep(cookies, siteWideCookie(std::string(name), std::string(value), expiry));
  }
  // Without SESSDATA the result is empty, so finish reports that no login came.
  for (const SiteCookie& cookie : cookies) {
    if (cookie.name == "SESSDATA") return cookies;
  }
  return {};
}

std::string netscapeCookieText(const std::vector<SiteCookie>& cookies) {
  std::string text = "# Netscape HTTP Cookie File\n";
  for (const SiteCookie& cookie : cookies) {
    // A cookie for example.com reaching subdomains, path "/", not secure, expiring at 1700000000,
    // named a with value b, gives the line ".example.com\tTRUE\t/\tFALSE\t1700000000\ta\tb".
    text += (cookie.includeSubdomains ? "." : "") + cookie.domain;
    text += cookie.includeSubdomains ? "\tTRUE\t" : "\tFALSE\t";
    text += cookie.path;
    text += cookie.secure ? "\tTRUE\t" : "\tFALSE\t";
    text += std::to_string(cookie.expiry) + "\t" + cookie.name + "\t" + cookie.value + "\n";
  }
  return text;
}

std::string cookieHeaderFor(const std::vector<SiteCookie>& cookies, std::string_view address,
                            std::int64_t now) {
  // Going through the text means a list of cookies is matched by the same readCookieText that
  // reads stored cookie files.
  return cookieHeaderFor(netscapeCookieText(cookies), address, now);
}

std::string cookieHeaderFor(std::string_view netscapeText, std::string_view address,
                            std::int64_t now) {
  const HostAndPath target = split(address);
  std::string error;
  const std::optional<Text> header =
      readCookieText(netscapeText, "login", target.host, target.path, now, error);
  // The error text is dropped; a malformed file and a file with no matching cookie both give an
  // empty header.
  return header ? std::string(header->view()) : std::string();
}

QrLogin::QrLogin(LoginFetcher fetch, std::function<std::int64_t()> clock)
    : fetch_(std::move(fetch)), clock_(std::move(clock)) {}

QrLoginStatus QrLogin::start() {
  // start does not reset renewals_, so the renewal count runs over the whole life of the object.
  return newCode(QrLoginState::notScanned, "请用哔哩哔哩手机客户端扫描二维码");
}

QrLoginStatus QrLogin::newCode(QrLoginState state, const char* line) {
  SiteAnswer answer;
  read(fetch_({.url = kQrGenerateAddress}), answer);
  if (!answer.failure.empty()) return failure(answer.failure);
  if (const auto refused = refusal(answer.root)) return failure(*refused);
  std::string_view url, key;
  if (answer.root["data"]["url"].get_string().get(url) != simdjson::SUCCESS ||
      answer.root["data"]["qrcode_key"].get_string().get(key) != simdjson::SUCCESS || url.empty() ||
      key.empty()) {
    return failure("站点没有给出二维码");
  }
  // The key goes into the poll address as it is: anything that would need
  // escaping there is no key of the site's.
  for (const char c : key) {
    if (!isAsciiAlphanumeric(c)) return failure("站点没有给出二维码");
  }
  // key_ changes only on success; a failed renewal leaves the expired key in place.
  key_ = key;
  return {state, line, std::string(url)};
}

QrLoginStatus QrLogin::poll() {
  // key_ is empty before start, and again after finish or expiredTooOften.
  if (key_.empty()) return failure("没有二维码");
  const LoginReply reply = fetch_({.url = kQrPollAddress + key_});
  SiteAnswer answer;
  read(reply, answer);
  if (!answer.failure.empty()) return failure(answer.failure);
  if (const auto refused = refusal(answer.root)) return failure(*refused);
  simdjson::dom::element data;
  std::int64_t state = 0;
  if (answer.root["data"].get(data) != simdjson::SUCCESS ||
      data["code"].get_int64().get(state) != simdjson::SUCCESS) {
    return failure("站点的回应无法识别");
  }
  // 86101 maps to notScanned, 86090 to scanned, 86038 to a renewal and 0 to finish; any other code
  // is reported with the site's message.
  switch (state) {
    case 86101:
      return {QrLoginState::notScanned, "请用哔哩哔哩手机客户端扫描二维码", {}};
    case 86090:
      return {QrLoginState::scanned, "已扫码，请在手机上确认登录", {}};
    case 86038:
      // With kMaxRenewals at 5, five expiries each bring a new code and the sixth clears key_, so
      // any later poll fails for want of a code.
      if (renewals_ >= kMaxRenewals) {
        key_.clear();
        return {QrLoginState::expiredTooOften, "二维码多次过期，请关闭后重试", {}};
      }
      ++renewals_;
      return newCode(QrLoginState::renewed, "二维码已过期，已换一个新的二维码");
    case 0: {
      // data.url may be absent: the login is then in the headers alone.
      std::string_view url;
      // A missing or non-string url leaves loginUrl empty, so cookiesFromLoginUrl finds nothing
      // and the headers alone decide.
      if (data["url"].get_string().get(url) != simdjson::SUCCESS) url = {};
      return finish(reply, url);
    }
    default: {
      std::string_view message;
      std::string line = "站点回应 " + std::to_string(state);
      if (data["message"].get_string().get(message) == simdjson::SUCCESS && !message.empty()) {
        line += " ";
        line += message;
      }
      return failure(line);
    }
  }
}

QrLoginStatus QrLogin::finish(const LoginReply& reply, std::string_view loginUrl) {
  // key_ is cleared first, so every outcome below, success or failure, ends polling.
  key_.clear();
  const std::int64_t now = clock_();
  // The Set-Cookie headers came on the poll reply, so the poll address's host and path decide
  // their default domain and path.
  const HostAndPath poll = split(kQrPollAddress);
  // The login comes in the headers; older replies put it into data.url's
  // query instead. data.url is never opened: it only ever held the login.
  std::vector<SiteCookie> cookies = cookiesFromSetCookie(reply.headers, poll.host, poll.path, now);
  if (cookies.empty()) cookies = cookiesFromLoginUrl(loginUrl, now);
  if (cookies.empty()) return failure("站点没有给出登录信息");

  // The browser identifiers; a login works without them where the site lets
  // it, so their absence is no failure.
  SiteAnswer identifiers;
  read(fetch_({.url = kFingerAddress}), identifiers);
  if (identifiers.failure.empty() && !refusal(identifiers.root)) {
    // The data fields b_3 and b_4 become the cookies buvid3 and buvid4; each is added only if it
    // is a non-empty string a Cookie header can carry.
    for (const auto& [field, name] : {std::pair{"b_3", "buvid3"}, std::pair{"b_4", "buvid4"}}) {
      std::string_view value;
      if (identifiers.root["data"][field].get_string().get(value) == simdjson::SUCCESS &&
          !value.empty() && carriable(value, false)) {
        keep(cookies, siteWideCookie(name, std::string(value), now + kIdentifierLifetime));
      }
    }
  }

  // cookies_ and accountName_ are replaced only after the site confirms the login, so a failed
  // check leaves earlier values untouched.
  const LoginCheck check = checkLogin(fetch_, cookieHeaderFor(cookies, kNavAddress, now));
  if (!check.loggedIn) return failure(check.detail);
  cookies_ = std::move(cookies);
  accountName_ = check.detail;
  return {QrLoginState::loggedIn, "登录成功：" + accountName_, {}};
}

LoginCheck checkLogin(const LoginFetcher& fetch, const std::string& cookieHeader) {
  SiteAnswer answer;
  read(fetch({.url = kNavAddress, .cookies = cookieHeader}), answer);
  // answered is false when the site gave no usable reply; it is true when the site said plainly
  // that the cookies are no login.
  if (!answer.failure.empty()) return {false, false, answer.failure};
  bool isLogin = false;
  std::int64_t code = 0;
  if (answer.root["code"].get_int64().get(code) != simdjson::SUCCESS) {
    return {false, false, "站点的回应无法识别"};
  }
  // -101 is the site's "not logged in"; its data says so too.
  if (code == -101 ||
      (code == 0 && answer.root["data"]["isLogin"].get_bool().get(isLogin) == simdjson::SUCCESS &&
       !isLogin)) {
    return {true, false, "站点说没有登录"};
  }
  if (const auto refused = refusal(answer.root)) return {false, false, *refused};
  std::string_view name;
  // With code 0, a missing isLogin leaves isLogin false, so that reply counts as unrecognised
  // rather than as "not logged in".
  if (!isLogin || answer.root["data"]["uname"].get_string().get(name) != simdjson::SUCCESS) {
    return {false, false, "站点的回应无法识别"};
  }
  return {true, true, std::string(name)};
}

void endSiteSession(const LoginFetcher& fetch, const std::string& cookieHeader) {
  std::string csrf;
  // The header is split on ';', and the last bili_jct item wins.
  for (std::string_view rest = cookieHeader; !rest.empty();) {
    const std::string_view item = rest.substr(0, rest.find(';'));
    rest.remove_prefix(std::min(rest.size(), item.size() + 1));
    if (const std::string_view cookie = trimAsciiBlanks(item); cookie.starts_with("bili_jct=")) {
      csrf.clear();
      for (const char c : cookie.substr(9)) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        // Every byte that is not a letter or digit is percent-encoded in upper-case hex, so "a-b"
        // becomes "a%2Db". Without bili_jct, csrf stays empty and the body is just "biliCSRF=".
        if (isAsciiAlphanumeric(c)) {
          csrf += c;
        } else {
          csrf += {'%', kHex[static_cast<unsigned char>(c) >> 4], kHex[c & 15]};
        }
      }
    }
  }
  // The reply is not read at all; the caller forgets the login whatever the site answers.
  fetch({.post = true,
         .url = kLogoutAddress,
         .cookies = cookieHeader,
         .formBody = "biliCSRF=" + csrf});
}

}  // namespace vendrake
