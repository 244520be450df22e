#pragma once

// The user's login in the window: read from the store at start (unless
// --cookies gave one), made by QR code from the output box's context menu or
// Ctrl+L, ended from that menu, and forgotten when the site says it has
// ended. The logic lives in app/qr_login.h and app/login_store.h; this
// connects it to the window.
//
//   window.loginSession()->useStoredLogin();  // at start, without --cookies
//   window.loginSession()->addMenuEntries(menu);

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/login_store.h"
#include "app/qr_login.h"
#include "app/qr_login_dialog.h"
#include "runtime/text.h"

class QMenu;

namespace vendrake {

class MainWindow;

class LoginSession : public QObject {
  Q_OBJECT

 public:
  // Installs Ctrl+L on window, whose child it becomes. The store is the
  // desktop's configuration folder until setStore.
  explicit LoginSession(MainWindow& window);

  // Where the login requests go and what time it is; the site and the system
  // clock by default.
  void setFetcher(LoginFetcher fetch) { fetch_ = std::move(fetch); }
  void setClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }
  void setPollIntervalMs(int milliseconds) { pollIntervalMs_ = milliseconds; }
  void setStore(LoginStore store) { store_ = std::move(store); }
  const LoginStore& store() const { return store_; }

  // Takes the stored login for the comment requests; an unreadable one is
  // left alone and the menu says so.
  void useStoredLogin();

  // The name of the account logged in by QR code, now or in an earlier run;
  // empty when there is none (a --cookies login has no name).
  const std::string& accountName() const { return accountName_; }

  // "扫码登录…" (Ctrl+L) while logged out, "退出登录（name）" while logged in.
  void addMenuEntries(QMenu* menu);

  // Opens the login dialog, modal to the window; it deletes itself when
  // closed. Does nothing while logged in.
  void logIn();
  // The dialog now open, if any.
  QrLoginDialog* dialog() const { return dialog_; }
  // Asks the site to end the session, then forgets the login whatever it
  // answered.
  void logOut();

  // For a page the site did not serve although cookies went with it: asks the
  // site once whether they are a login. When it says not, the login is
  // forgotten (the stored one too, when it is the one in use) and true
  // returned.
  bool loginHasEnded(const Text& cookies);

 private:
  void takeLogin(const std::vector<SiteCookie>& cookies, const std::string& accountName);
  void forgetLogin();

  MainWindow& window_;
  LoginFetcher fetch_;
  std::function<std::int64_t()> clock_;
  int pollIntervalMs_;
  LoginStore store_;
  std::string accountName_;
  // This run's QR login, for the logout when the store could not keep it.
  std::vector<SiteCookie> cookies_;
  bool storedLoginUnreadable_ = false;
  QPointer<QrLoginDialog> dialog_;
};

}  // namespace vendrake
