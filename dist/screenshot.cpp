// Makes the picture of the window that README.md shows: the window right after
// one click of the start button, listing the first page of a reply written by
// hand for it (tests/fixtures/screenshot-page.json: made-up accounts talking
// about a cooking video), so the picture shows nobody's real name or words. A
// loopback HTTPS server of the tests answers in place of the comment
// interface, so nothing leaves the machine. scripts/screenshot runs
// this under an X server, so the window is drawn as a desktop draws it.
// Usage: vendrake_screenshot OUTPUT.png

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <cstdio>
#include <string>

#include "app/comment_collection.h"
#include "app/main_window.h"
#include "app/site.h"
#include "runtime/object_system.h"
#include "tests/support/fixtures.h"
#include "tests/support/local_server.h"
#include "web/request_object.h"

namespace {

// A made-up video number, typed as a user would.
constexpr char kVideoNumber[] = "113702158390271";

int fail(const char* what) {
  std::fprintf(stderr, "vendrake_screenshot: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: vendrake_screenshot OUTPUT.png");
  const std::string reply = vendrake::readFixture("screenshot-page.json");
  if (reply.empty()) return fail("cannot read tests/fixtures/screenshot-page.json");

  vendrake::clearProxyEnvironment();
  vendrake::LocalServer server;
  if (server.port() == 0) return fail("the local HTTPS server did not start");
  server.route("*", vendrake::httpReply(200, "OK",
                                        {"Content-Type: application/json; charset=utf-8"}, reply));
  vendrake::setRequestTestRouting(
      {.connectTo = {std::string(vendrake::kCommentApiHost) +
                     ":443:127.0.0.1:" + std::to_string(server.port())}});

  QApplication application(argc, argv);
  const vendrake::ObjectSystemScope objectSystem;
  vendrake::MainWindow window;
  window.show();
  window.activateWindow();
  if (!QTest::qWaitForWindowExposed(&window)) return fail("the window was never shown");

  window.videoNumberBox()->setFocus();
  QTest::keyClicks(window.videoNumberBox(), QString::fromLatin1(kVideoNumber));
  // The number is wider than its box; show it from its first digit.
  window.videoNumberBox()->home(false);
  QTest::mouseClick(window.startButton(), Qt::LeftButton);
  if (server.requests().size() != 1 ||
      !window.outputBox()->toPlainText().contains(QString::fromUtf8("账户ID"))) {
    return fail("the click listed no comments");
  }
  // Let the layout and update events the click queued run before the picture.
  QTest::qWait(300);

  if (!window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    return fail("cannot write the picture");
  }
  return 0;
}
