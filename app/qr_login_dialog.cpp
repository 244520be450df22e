#include "app/qr_login_dialog.h"

#include <qrencode.h>

#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

namespace vendrake {
namespace {

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// How long the line of a login that worked stays before the dialog closes.
constexpr int kSuccessShownMs = 1000;

}  // namespace

QImage qrCodeImage(const std::string& text) {
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (code == nullptr) return {};
  const int modules = code->width + 2 * kQuietModules;
  QImage image(modules * kModulePixels, modules * kModulePixels, QImage::Format_Grayscale8);
  image.fill(255);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if ((code->data[y * code->width + x] & 1) == 0) continue;
      for (int row = 0; row < kModulePixels; ++row) {
        uchar* line = image.scanLine((y + kQuietModules) * kModulePixels + row);
        std::fill_n(line + (x + kQuietModules) * kModulePixels, kModulePixels, uchar{0});
      }
    }
  }
  QRcode_free(code);
  return image;
}

QrLoginDialog::QrLoginDialog(LoginFetcher fetch, std::function<std::int64_t()> clock,
                             QWidget* parent, int pollIntervalMs)
    : QDialog(parent),
      login_(std::make_shared<QrLogin>(std::move(fetch), std::move(clock))),
      pollIntervalMs_(pollIntervalMs) {
  setWindowTitle(QStringLiteral("扫码登录"));
  setModal(true);

  codeLabel_ = new QLabel(this);
  codeLabel_->setObjectName(QStringLiteral("codeLabel"));
  codeLabel_->setAlignment(Qt::AlignCenter);
  // A version 4 code of the site's address, so the dialog does not jump when
  // the first code arrives.
  const int side = (33 + 2 * kQuietModules) * kModulePixels;
  codeLabel_->setMinimumSize(side, side);
  statusLabel_ = new QLabel(this);
  statusLabel_->setObjectName(QStringLiteral("statusLabel"));
  statusLabel_->setAlignment(Qt::AlignCenter);
  // The site's message may hold anything; it is never markup.
  statusLabel_->setTextFormat(Qt::PlainText);
  statusLabel_->setWordWrap(true);
  statusLabel_->setText(QStringLiteral("正在获取二维码…"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(codeLabel_);
  layout->addWidget(statusLabel_);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  pollTimer_ = new QTimer(this);
  pollTimer_->setSingleShot(true);
  connect(pollTimer_, &QTimer::timeout, this, [this] { ask(&QrLogin::poll); });
}

QrLoginDialog::~QrLoginDialog() { ended_ = true; }

void QrLoginDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (started_) return;
  started_ = true;
  ask(&QrLogin::start);
}

void QrLoginDialog::done(int result) {
  // Nothing more is asked; a reply on its way finds the dialog ended.
  ended_ = true;
  pollTimer_->stop();
  QDialog::done(result);
}

void QrLoginDialog::ask(std::function<QrLoginStatus(QrLogin&)> step) {
  if (ended_) return;
  auto* watcher = new QFutureWatcher<QrLoginStatus>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
    watcher->deleteLater();
    present(watcher->result());
  });
  // The worker shares the login, so a dialog closed meanwhile leaves it
  // nothing dangling.
  watcher->setFuture(
      QtConcurrent::run([login = login_, step = std::move(step)] { return step(*login); }));
}

void QrLoginDialog::present(const QrLoginStatus& status) {
  if (ended_) return;
  statusLabel_->setText(fromUtf8(status.line));
  if (!status.qrText.empty()) {
    codeText_ = status.qrText;
    codeLabel_->setPixmap(QPixmap::fromImage(qrCodeImage(codeText_)));
  }
  switch (status.state) {
    case QrLoginState::notScanned:
    case QrLoginState::scanned:
    case QrLoginState::renewed:
      pollTimer_->start(pollIntervalMs_);
      break;
    case QrLoginState::loggedIn:
      emit loggedIn(login_->cookies(), login_->accountName());
      QTimer::singleShot(kSuccessShownMs, this, &QDialog::accept);
      break;
    case QrLoginState::expiredTooOften:
    case QrLoginState::failed:
      // A code that can no longer log in is not left to be scanned.
      codeText_.clear();
      codeLabel_->clear();
      break;
  }
}

}  // namespace vendrake
