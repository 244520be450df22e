// The one QApplication of the app test program. Tests that need no widgets
// run beside it unaffected.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTemporaryFile>
#include <QThreadPool>
#include <memory>

namespace {

// A screen wider and taller than the main window, of odd size so that
// centring has a half pixel to drop; the platform keeps its window frames.
constexpr char kOffscreenConfiguration[] =
    R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1367, "height": 769}]})";

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Never open windows on the developer's desktop when run outside CTest.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
      // Death tests start this program again; they inherit the variable and
      // read the file while this process keeps it.
      configuration_.setFileTemplate(QDir::tempPath() +
                                     QStringLiteral("/vendrake-screen-XXXXXX.json"));
      if (configuration_.open()) {
        configuration_.write(kOffscreenConfiguration);
        configuration_.flush();
        qputenv("QT_QPA_PLATFORM",
                "offscreen:configfile=" + configuration_.fileName().toLocal8Bit());
      } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
      }
    }
    application_ = std::make_unique<QApplication>(argc_, argv_);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (configuration_.isOpen() &&
        (screen == nullptr || screen->geometry() != QRect(0, 0, 1367, 769))) {
      ADD_FAILURE() << "the offscreen platform did not take the test screen of 1367 x 769 from "
                       "its configfile option (the window tests' sizes and positions expect it; "
                       "written against Qt 6.4 of Debian 12, this run uses Qt "
                    << qVersion() << ")";
    }
    // The test program outlives every window it closes.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  // Work the tests handed to the thread pool (freeing a replaced listing, a
  // login request still out) ends while the application it may touch is there.
  void TearDown() override {
    QThreadPool::globalInstance()->waitForDone();
    application_.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "vendrake_tests";
  char* argv_[2] = {name_, nullptr};
  QTemporaryFile configuration_;
  std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
