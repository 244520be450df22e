#pragma once

// The dialog of the QR code login: the code for the phone app to scan and one
// status line, both as the login unit (app/qr_login.h) reports them. Requests
// run on a worker thread, one at a time, a timer apart; closing the dialog
// (its close button, Esc) ends the polling at once, and a reply still on its
// way is dropped.
//
//   QrLoginDialog dialog(siteFetcher(), clock, &window);
//   connect(&dialog, &QrLoginDialog::loggedIn, ...);  // store the login
//   dialog.exec();

#include <QDialog>
#include <QFutureWatcher>
#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/qr_login.h"

class QLabel;
class QTimer;

namespace vendrake {

// The QR code of text as an image: dark modules on white, kQuietModules
// white modules around it, each module kModulePixels square. A null image
// when text cannot be encoded.
inline constexpr int kQuietModules = 4;
inline constexpr int kModulePixels = 6;
QImage qrCodeImage(const std::string& text);

class QrLoginDialog : public QDialog {
  Q_OBJECT

 public:
  QrLoginDialog(LoginFetcher fetch, std::function<std::int64_t()> clock, QWidget* parent,
                int pollIntervalMs = QrLogin::kPollIntervalMs);
  ~QrLoginDialog() override;

  QLabel* codeLabel() const { return codeLabel_; }
  QLabel* statusLabel() const { return statusLabel_; }
  // The text the shown QR code holds.
  const std::string& codeText() const { return codeText_; }

 signals:
  // The site confirmed the login (cookies, account name in UTF-8); the
  // dialog closes itself a second later.
  void loggedIn(const std::vector<vendrake::SiteCookie>& cookies, const std::string& accountName);

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void ask(std::function<QrLoginStatus(QrLogin&)> step);
  void present(const QrLoginStatus& status);

  std::shared_ptr<QrLogin> login_;
  int pollIntervalMs_;
  QLabel* codeLabel_;
  QLabel* statusLabel_;
  QTimer* pollTimer_;
  QFutureWatcher<QrLoginStatus>* watcher_ = nullptr;
  std::string codeText_;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace vendrake
