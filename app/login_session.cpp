/*
 * Connects the QR login, the login kept on disk and the cookies the window sends with comment
 * requests. At start useStoredLogin hands any stored cookies to the window. logIn opens a dialog
 * whose loggedIn signal reaches takeLogin, which gives the window the comment cookie header, keeps
 * the name and raw cookies, and saves them. logOut and loginHasEnded both finish in forgetLogin. A
 * non-empty accountName_ marks a QR login, and it decides which menu entry shows and whether logIn
 * does anything.
 */
#include "app/login_session.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <ctime>

#include "app/busy_wait.h"
#include "app/main_window.h"
#include "app/qr_login_dialog.h"
#include "app/site.h"

namespace vendrake {
namespace {

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const QKeySequence kLoginKey(Qt::CTRL | Qt::Key_L);

std::string commentAddress() { return std::string("https://") + kCommentApiHost + kCommentApiPath; }

}  // namespace

LoginSession::LoginSession(MainWindow& window)
    : QObject(&window),
      window_(window),
      fetch_(siteFetcher()),
      clock_([] { return static_cast<std::int64_t>(std::time(nullptr)); }),
      pollIntervalMs_(QrLogin::kPollIntervalMs),
      store_(LoginStore::defaultFolder()) {
  auto* shortcut = new QShortcut(kLoginKey, &window);
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, this, &LoginSession::logIn);
}

void LoginSession::useStoredLogin() {
  StoredLogin stored = store_.load(clock_());
  storedLoginUnreadable_ = stored.unreadable;
  if (!stored.cookies) return;
  // A login stored without its name (the name file lost) still shows as one.
  accountName_ = stored.accountName.empty() ? "?" : stored.accountName;
  window_.setLoginCookies(std::move(stored.cookies));
}

void LoginSession::addMenuEntries(QMenu* menu) {
  menu->addSeparator();
  if (!accountName_.empty()) {
    menu->addAction(QStringLiteral("退出登录（%1）").arg(fromUtf8(accountName_)), this,
                    &LoginSession::logOut);
    return;
  }
  QAction* login =
      menu->addAction(storedLoginUnreadable_ ? QStringLiteral("扫码登录…（已保存的登录无法读取）")
                                             : QStringLiteral("扫码登录…"),
                      this, &LoginSession::logIn);
  login->setShortcut(kLoginKey);
}

void LoginSession::logIn() {
  // Ignores a second Ctrl+L while the dialog is open; dialog_ is a QPointer, so it becomes null
  // once the dialog deletes itself on close.
  if (!accountName_.empty() || dialog_ != nullptr) return;
  dialog_ = new QrLoginDialog(fetch_, clock_, &window_, pollIntervalMs_);
  dialog_->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog_, &QrLoginDialog::loggedIn, this, &LoginSession::takeLogin);
  dialog_->open();
}

void LoginSession::takeLogin(const std::vector<SiteCookie>& cookies,
                             const std::string& accountName) {
  const std::string forComments = cookieHeaderFor(cookies, commentAddress(), clock_());
  // When no cookie applies to the comment address, the login is dropped: nothing is shown, kept or
  // saved.
  if (forComments.empty()) return;
  window_.setLoginCookies(Text(forComments));
  accountName_ = accountName;
  cookies_ = cookies;
  storedLoginUnreadable_ = false;
  if (const std::string why = store_.save(cookies, accountName); !why.empty()) {
    // The login works for this run all the same.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("登录没有保存"),
                    QStringLiteral("登录只在本次运行中有效，下次启动需要重新扫码登录：") +
                        QString::fromLocal8Bit(why.c_str()),
                    QMessageBox::Ok, &window_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }
}

void LoginSession::logOut() {
  const std::int64_t now = clock_();
  // Prefers this run's cookies; after a login read from the store, cookies_ is empty and the
  // stored file supplies the header.
  const std::string cookies = !cookies_.empty() ? cookieHeaderFor(cookies_, kLogoutAddress, now)
                                                : store_.cookieHeaderFor(kLogoutAddress, now);
  // With no cookie for the logout address no request is sent, but the login is still forgotten.
  if (!cookies.empty()) runWhilePainting([&] { endSiteSession(fetch_, cookies); });
  forgetLogin();
}

bool LoginSession::loginHasEnded(const Text& cookies) {
  LoginCheck check;
  runWhilePainting([&] { check = checkLogin(fetch_, std::string(cookies.view())); });
  // An unanswered check keeps the login; only a definite answer of not logged in forgets it.
  if (!check.answered || check.loggedIn) return false;
  forgetLogin();
  return true;
}

void LoginSession::forgetLogin() {
  // Only the login this program keeps is removed; a --cookies file is the
  // user's own.
  if (!accountName_.empty()) store_.remove();
  accountName_.clear();
  cookies_.clear();
  window_.setLoginCookies(std::nullopt);
}

}  // namespace vendrake
