#pragma once

// The login kept between runs: the cookies as a Netscape cookie file (the
// format --cookies reads, read back by the same reader) and the account name
// beside it, in a folder only the user may enter. Both files are replaced
// whole: a crash or a full disk leaves the old login or the new one.
//
//   LoginStore store(LoginStore::defaultFolder());
//   const StoredLogin login = store.load(std::time(nullptr));
//   if (login.cookies) window.setLoginCookies(login.cookies);
//   if (std::string why = store.save(qrLogin.cookies(), qrLogin.accountName()); !why.empty()) ...

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/qr_login.h"
#include "runtime/text.h"

namespace vendrake {

struct StoredLogin {
  // The cookie text a comment request carries; none when logged out.
  std::optional<Text> cookies;
  // The account name (UTF-8) stored with the login.
  std::string accountName;
  // A stored file that could not be read or is malformed: the program runs
  // logged out, and says so. A file whose cookies all expired is no login,
  // not a fault, and so is one left without its session cookie.
  bool unreadable = false;
};

class LoginStore {
 public:
  static constexpr char kCookieFileName[] = "login-cookies.txt";
  static constexpr char kAccountFileName[] = "login-account.txt";

  explicit LoginStore(std::string folder) : folder_(std::move(folder)) {}

  // $XDG_CONFIG_HOME/vendrake, or ~/.config/vendrake when that is unset or
  // not an absolute path.
  static std::string defaultFolder();

  const std::string& folder() const { return folder_; }
  std::string cookieFile() const { return folder_ + "/" + kCookieFileName; }

  StoredLogin load(std::int64_t now) const;
  // Replaces the stored login. The folder is made with mode 0700 where it is
  // missing, and each file has mode 0600 from its first byte. Returns empty
  // on success, else one line saying why (never a cookie).
  std::string save(const std::vector<SiteCookie>& cookies, const std::string& accountName) const;
  // The Cookie header text the stored login gives a request to address;
  // empty when there is none.
  std::string cookieHeaderFor(std::string_view address, std::int64_t now) const;
  // Forgets the stored login; nothing to remove is no fault.
  void remove() const;

 private:
  std::string folder_;
};

}  // namespace vendrake
