#pragma once

// Logging in by QR code, as the site's own web page does it: a code is asked
// for, its text shown as a QR code for the phone app to scan, and its state
// polled until the user has confirmed on the phone; the login then comes as
// cookies, completed by the browser identifiers the site expects and checked
// with the site. No toolkit and no waiting here: the caller polls at its own
// pace (kPollIntervalMs), and every request goes through a fetcher the caller
// gives, so tests script the site's replies.
//
//   QrLogin login(siteFetcher(), [] { return std::int64_t{std::time(nullptr)}; });
//   QrLoginStatus status = login.start();       // show status.qrText
//   while (status.state == QrLoginState::notScanned || ...) status = login.poll();
//   if (status.state == QrLoginState::loggedIn) store(login.cookies(), login.accountName());

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vendrake {

// One request of the login flow. Addresses and bodies are ASCII.
struct LoginRequest {
  bool post = false;
  std::string url{};
  // The Cookie header's text; none: no Cookie header.
  std::optional<std::string> cookies{};
  // A POST's form body.
  std::string formBody{};
};

struct LoginReply {
  // The HTTP status; 0 when no reply came.
  int status = 0;
  // "name: value" lines joined by "\r\n", as the reply sent them.
  std::string headers;
  std::string body;
};

using LoginFetcher = std::function<LoginReply(const LoginRequest&)>;

// The fetcher that asks the site: a browser's User-Agent and Referer, the
// certificate checked, no redirect followed.
LoginFetcher siteFetcher();

// A cookie as a Netscape cookie file keeps it.
struct SiteCookie {
  // Without a leading dot, lower case.
  std::string domain;
  bool includeSubdomains = false;
  std::string path = "/";
  bool secure = false;
  // Seconds since 1970; 0 for a session cookie.
  std::int64_t expiry = 0;
  std::string name;
  std::string value;

  friend bool operator==(const SiteCookie&, const SiteCookie&) = default;
};

// The cookies of the reply's Set-Cookie headers (names in any letter case)
// for a request to host and path, received at time now: Domain, Path, Secure,
// Max-Age and Expires as the reply set them. Cookies for a domain that does
// not cover host, already expired ones, and ones a Cookie header could not
// carry back are left out.
std::vector<SiteCookie> cookiesFromSetCookie(std::string_view headers, std::string_view host,
                                             std::string_view path, std::int64_t now);

// The login cookies an older poll reply put into the query of data.url
// (SESSDATA, bili_jct, DedeUserID, DedeUserID__ckMd5, sid), for the site's
// whole domain; none unless SESSDATA is there.
std::vector<SiteCookie> cookiesFromLoginUrl(std::string_view url, std::int64_t now);

// The cookies in the Netscape cookie file format, with its heading.
std::string netscapeCookieText(const std::vector<SiteCookie>& cookies);

// The Cookie header's text that cookies give a request to address at time
// now; empty when none applies.
std::string cookieHeaderFor(const std::vector<SiteCookie>& cookies, std::string_view address,
                            std::int64_t now);
// The same for cookies in the Netscape format; empty also when the text is
// malformed.
std::string cookieHeaderFor(std::string_view netscapeText, std::string_view address,
                            std::int64_t now);

enum class QrLoginState {
  // A code is shown and waits to be scanned.
  notScanned,
  // Scanned; the user is yet to confirm on the phone.
  scanned,
  // The code expired and a new one is shown.
  renewed,
  // Codes expired too often; polling ends.
  expiredTooOften,
  // Logged in and confirmed by the site; polling ends.
  loggedIn,
  // Polling ends; detail says why.
  failed,
};

struct QrLoginStatus {
  QrLoginState state = QrLoginState::failed;
  // The line the user reads (UTF-8).
  std::string line;
  // The text of the QR code to show; empty when the shown one stays.
  std::string qrText;
};

class QrLogin {
 public:
  // How often the site's page polls, and how many new codes follow the first
  // before expiring ends the login.
  static constexpr int kPollIntervalMs = 1000;
  static constexpr int kMaxRenewals = 5;

  QrLogin(LoginFetcher fetch, std::function<std::int64_t()> clock);

  // Asks for the first code.
  QrLoginStatus start();
  // Asks for the code's state once; after an expiry, for a new code; after
  // the confirmation on the phone, for the browser identifiers and the
  // site's check of the login.
  QrLoginStatus poll();

  // Once logged in: every cookie the site set, and the account name (UTF-8).
  const std::vector<SiteCookie>& cookies() const { return cookies_; }
  const std::string& accountName() const { return accountName_; }

 private:
  QrLoginStatus newCode(QrLoginState state, const char* line);
  QrLoginStatus finish(const LoginReply& reply, std::string_view loginUrl);

  LoginFetcher fetch_;
  std::function<std::int64_t()> clock_;
  std::string key_;
  int renewals_ = 0;
  std::vector<SiteCookie> cookies_;
  std::string accountName_;
};

// What the site says of the login that cookieHeader (the Cookie header's text
// for its nav request) carries.
struct LoginCheck {
  // The site answered, saying whether that is a login.
  bool answered = false;
  bool loggedIn = false;
  // The account name (UTF-8) when logged in; else what went wrong.
  std::string detail;
};
LoginCheck checkLogin(const LoginFetcher& fetch, const std::string& cookieHeader);

// Asks the site to end the session of the login that cookieHeader (the
// Cookie header's text for the logout address) carries; whatever the site
// answers, the caller forgets the login.
void endSiteSession(const LoginFetcher& fetch, const std::string& cookieHeader);

}  // namespace vendrake
