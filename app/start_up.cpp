#include "app/start_up.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QWindow>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <utility>

#include "app/command_line.h"
#include "app/csv_file.h"
#include "app/login_session.h"
#include "app/main_window.h"
#include "app/page_saver.h"
#include "app/save_journal.h"
#include "app/thread_option.h"
#include "app/widget_text.h"
#include "runtime/codepage.h"
#include "runtime/fatal_error.h"
#include "runtime/object_system.h"

namespace vendrake {
namespace {

// A box can be shown only by a running widget application, on its own thread,
// on a platform that draws somewhere.
bool canShowBox() {
  const auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (application == nullptr || QCoreApplication::closingDown() ||
      QThread::currentThread() != application->thread()) {
    return false;
  }
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

[[noreturn]] void failToShowWindow() {
  std::fputs(
      "vendrake: cannot reach a display; run it in a desktop session, or without one under "
      "xvfb-run: xvfb-run vendrake\n",
      stderr);
  reportFatalError(noCode, gbk("载入启动窗口失败"));
}

QtMessageHandler toolkitMessages = nullptr;

// The toolkit ends the process itself (an abort) when it cannot set up its
// window system: no display, or one that cannot be reached. That start ends
// with the program's own fatal error and a hint instead.
void handleStartUpMessage(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
  if (type == QtFatalMsg) failToShowWindow();
  toolkitMessages(type, context, message);
}

}  // namespace

std::unique_ptr<QMessageBox> makeFatalErrorBox(const Text& caption, const Text& report) {
  auto box = std::make_unique<QMessageBox>(
      QMessageBox::Critical, qStringFromText(caption),
      qStringFromText(report).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
      QMessageBox::Ok, nullptr);
  // The report quotes whatever failed; it must never be read as markup.
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::ApplicationModal);
  return box;
}

bool presentFatalError(const Text& caption, const Text& report) {
  if (!canShowBox()) return false;
  makeFatalErrorBox(caption, report)->exec();
  return true;
}

void startUp(std::optional<Text> loginCookies, std::optional<std::string> saveFile) {
  // A window program must not end because nobody reads its stderr any more:
  // the toolkit's warnings, the hint of a failed start and a fatal report are
  // then lost, and the program goes on (or ends with its own status).
  std::signal(SIGPIPE, SIG_IGN);
  // A page being written to the save file is finished before SIGTERM or
  // SIGINT ends the program.
  holdTerminationDuringWrites();
  // The program's own options are read already; none of them is the toolkit's.
  static int argc = 1;
  static char name[] = "vendrake";
  static char* argv[] = {name, nullptr};
  toolkitMessages = qInstallMessageHandler(handleStartUpMessage);
  // Ties the window to its desktop entry (its icon and name in the task bar);
  // X11 desktops match the window class instead.
  QGuiApplication::setDesktopFileName(QStringLiteral(VENDRAKE_APP_ID));
  QApplication application(argc, argv);
  qInstallMessageHandler(toolkitMessages);
  // Only from here on can a box be shown.
  setFatalErrorPresenter(presentFatalError);
  const ObjectSystemScope objectSystem;

  std::unique_ptr<MainWindow> window;
  try {
    window = std::make_unique<MainWindow>();
    // The cookies of --cookies stand for this run in place of the stored login.
    if (loginCookies) {
      window->setLoginCookies(std::move(loginCookies));
    } else {
      window->loginSession()->useStoredLogin();
    }
    window->threadOption()->setSettingsFolder(LoginStore::defaultFolder());
    if (saveFile) window->pageSaver()->setAppendFile(CsvFile(std::move(*saveFile)));
    window->show();
    // Without a window manager nobody else hands the new window the keyboard.
    window->activateWindow();
  } catch (...) {
    window.reset();
  }
  if (window == nullptr || window->windowHandle() == nullptr ||
      window->windowHandle()->handle() == nullptr) {
    failToShowWindow();
  }

  QApplication::exec();
  // Work handed to the thread pool (freeing a replaced listing, a login
  // request) ends while the application it may still touch is there.
  window.reset();
  QThreadPool::globalInstance()->waitForDone();
}

int runProgram(const std::vector<std::string>& arguments) {
  const StartRequest request = readCommandLine(arguments, std::cout, std::cerr, std::time(nullptr));
  if (request.exitStatus) return *request.exitStatus;
  startUp(request.loginCookies, request.saveFile);
  return 0;
}

}  // namespace vendrake
