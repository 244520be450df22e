// The program as a user starts it (its command line and start-up, through
// runProgram), clicked once: when the main window first shows, the video
// number 170001 is typed, the start button pressed, and the window closed
// once the page is shown, which ends the program. The comment interface is
// answered on this machine, at the port VENDRAKE_TEST_API_PORT names. For the
// start-up tests.

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/site.h"
#include "app/start_up.h"
#include "web/request_object.h"

namespace {

vendrake::MainWindow* mainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<vendrake::MainWindow*>(widget)) return window;
  }
  return nullptr;
}

class ClickOnceShown : public QObject {
 public:
  explicit ClickOnceShown(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!clicked_ && event->type() == QEvent::Expose && qobject_cast<QWindow*>(watched) &&
        mainWindow() != nullptr) {
      clicked_ = true;
      QTimer::singleShot(0, [] {
        vendrake::MainWindow* window = mainWindow();
        window->videoNumberBox()->setText(QStringLiteral("170001"));
        window->startButton()->click();
        // For the test's message when the file is not as expected.
        std::fprintf(stderr, "%s\n", window->outputBox()->toPlainText().toUtf8().constData());
        window->close();
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool clicked_ = false;
};

// Runs as soon as the start-up has made the application object.
void watchForWindow() { qApp->installEventFilter(new ClickOnceShown(qApp)); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watchForWindow)

int main(int argc, char* argv[]) {
  const char* port = std::getenv("VENDRAKE_TEST_API_PORT");
  if (port == nullptr) return 3;
  vendrake::setRequestTestRouting(
      {.connectTo = {std::string(vendrake::kCommentApiHost) + ":443:127.0.0.1:" + port},
       .timeoutCapMs = 20000});
  return vendrake::runProgram(std::vector<std::string>(argv + 1, argv + argc));
}
