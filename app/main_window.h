#pragma once

#include <QMargins>
#include <QWidget>
#include <optional>
#include <utility>

#include "runtime/text.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vendrake {

class AutoCollection;
class LoginSession;
class ThreadOption;
class PageSaver;

// The program's one window: fixed layout, fixed size, six controls. Esc closes
// it from anywhere; a click of startButton collects one comment page.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Outer size, frame and title bar included.
  static constexpr int kOuterWidth = 819;
  static constexpr int kOuterHeight = 552;

  MainWindow();

  QLabel* pageNumberLabel() const { return pageNumberLabel_; }
  QLineEdit* pageNumberBox() const { return pageNumberBox_; }
  QLabel* videoNumberLabel() const { return videoNumberLabel_; }
  QLineEdit* videoNumberBox() const { return videoNumberBox_; }
  QPlainTextEdit* outputBox() const { return outputBox_; }
  QPushButton* startButton() const { return startButton_; }

  // The user's own login cookies, sent with every comment request; none by
  // default. Never shown anywhere.
  const std::optional<Text>& loginCookies() const { return loginCookies_; }
  void setLoginCookies(std::optional<Text> cookies) { loginCookies_ = std::move(cookies); }

  // Saving the pages collected: Ctrl+S and the output box's context menu.
  PageSaver* pageSaver() const { return pageSaver_; }
  // The QR code login: Ctrl+L and the output box's context menu.
  LoginSession* loginSession() const { return loginSession_; }

  // Collecting every page to the last: F5 and the output box's menu.
  AutoCollection* autoCollection() const { return autoCollection_; }

  // Whether each listed page is followed by its threads' other replies.
  ThreadOption* threadOption() const { return threadOption_; }

 protected:
  bool event(QEvent* event) override;

 private slots:
  void collectPage();

 private:
  void fitToFrame();

  QLabel* pageNumberLabel_;
  QLineEdit* pageNumberBox_;
  QLabel* videoNumberLabel_;
  QLineEdit* videoNumberBox_;
  QPlainTextEdit* outputBox_;
  QPushButton* startButton_;
  // The frame the size and position were last fitted to; none before the
  // first fit.
  std::optional<QMargins> fittedFrame_;
  std::optional<Text> loginCookies_;
  PageSaver* pageSaver_;
  AutoCollection* autoCollection_;
  LoginSession* loginSession_;
  ThreadOption* threadOption_;
};

}  // namespace vendrake
