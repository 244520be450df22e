// Measures the program as a user feels it, through its own start-up: the time
// until the main window is shown, and the time from a click of the start
// button until the listing stands in outputBox and has been painted.
//
// bench/ui_timing starts this under the offscreen platform with the proxy
// environment pointing at a local server that answers every comment request
// with a stored reply. VENDRAKE_SPAWN_NS, when set, is the monotonic clock
// reading (in nanoseconds) just before the process was started, so the start
// time includes loading the program. VENDRAKE_CLICKS=2 clicks a second time
// once the first listing stands (the next page, as a user goes on), and times
// that click too. VENDRAKE_PREVIOUS_WIRE=1 sends the requests as they went
// before connections were kept and replies compressed: each on a connection of
// its own, asking for no compression (for before/after figures in one run).
// Prints one JSON line, with the longest time the window's thread went without
// handling an event between the click and the listing painted (a timer that
// asks every 10 ms: what a user sees as the window no longer painting) and the
// process's peak memory.

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/main_window.h"
#include "app/start_up.h"
#include "web/request_object.h"

namespace {

using Clock = std::chrono::steady_clock;

// The same clock as CLOCK_MONOTONIC, which the script reads before the start.
long long nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

double secondsSince(long long nanoseconds) {
  return static_cast<double>(nowNs() - nanoseconds) / 1e9;
}

long long mainEnteredNs = 0;
long long spawnNs = 0;

// The process's peak resident memory in kB (VmHWM), 0 when unknown.
long peakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

vendrake::MainWindow* mainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<vendrake::MainWindow*>(widget)) return window;
  }
  return nullptr;
}

// One click of the start button, timed until its listing stands in outputBox
// and has been painted.
struct ClickTimes {
  double listed = -1.0;   // click to listing in outputBox
  double painted = -1.0;  // click to listing painted
  // The longest time the window's thread went without handling an event,
  // from the click until the listing was painted: what a user sees as the
  // window no longer painting.
  double longestStall = -1.0;
  // When the longest stretch ended, counted from the click.
  double longestStallEnded = -1.0;
  // The last of those stretches before the click returned: putting the
  // listing into the box.
  double showing = -1.0;
  long long chars = -1;
};

ClickTimes clickAndTime(vendrake::MainWindow* window) {
  // Ticks of a timer while the page loads: the longest gap between two is
  // the longest the window could not paint.
  long long lastTick = nowNs();
  long long longestGap = 0;
  long long longestGapEnded = 0;
  const auto tick = [&] {
    const long long now = nowNs();
    if (now - lastTick > longestGap) {
      longestGap = now - lastTick;
      longestGapEnded = now;
    }
    lastTick = now;
  };
  QTimer ticks;
  ticks.setInterval(10);
  QObject::connect(&ticks, &QTimer::timeout, tick);
  ticks.start();
  const long long clicked = nowNs();
  lastTick = clicked;
  QTest::mouseClick(window->startButton(), Qt::LeftButton);
  ClickTimes times;
  times.listed = secondsSince(clicked);
  times.showing = static_cast<double>(nowNs() - lastTick) / 1e9;
  // The listing reaches the screen at the next paint.
  window->outputBox()->viewport()->repaint();
  QCoreApplication::processEvents();
  times.painted = secondsSince(clicked);
  tick();
  ticks.stop();
  times.longestStall = static_cast<double>(longestGap) / 1e9;
  times.longestStallEnded = static_cast<double>(longestGapEnded - clicked) / 1e9;
  times.chars = static_cast<long long>(window->outputBox()->toPlainText().size());
  return times;
}

void clickAndMeasure(double shownFromSpawn, double shownFromMain) {
  vendrake::MainWindow* window = mainWindow();
  if (window == nullptr) {
    std::fputs("ui_timing: no main window\n", stderr);
    std::exit(1);
  }
  const char* video = std::getenv("VENDRAKE_VIDEO");
  window->videoNumberBox()->setText(QString::fromUtf8(video != nullptr ? video : "2"));
  QCoreApplication::processEvents();

  const ClickTimes first = clickAndTime(window);
  ClickTimes second;
  const char* clicks = std::getenv("VENDRAKE_CLICKS");
  // The next page, as a user goes on: its listing replaces the first.
  if (clicks != nullptr && std::atoi(clicks) >= 2) second = clickAndTime(window);

  std::printf(
      "{\"shown_from_spawn\": %.6f, \"shown_from_main\": %.6f, \"click_to_listing\": %.6f, "
      "\"click_to_painted\": %.6f, \"longest_stall\": %.6f, \"longest_stall_ended\": %.6f, "
      "\"showing\": %.6f, \"peak_rss_kb\": %ld, \"listing_chars\": %lld, "
      "\"second_click_to_listing\": %.6f, \"second_longest_stall\": %.6f, "
      "\"second_longest_stall_ended\": %.6f, "
      "\"second_listing_chars\": %lld, \"caption\": \"%s\"}\n",
      shownFromSpawn, shownFromMain, first.listed, first.painted, first.longestStall,
      first.longestStallEnded, first.showing, peakRssKb(), first.chars, second.listed,
      second.longestStall, second.longestStallEnded, second.chars,
      window->windowTitle().toUtf8().constData());
  std::fflush(stdout);
  window->close();
}

// Waits for the main window's first expose, then drives it.
class ShownWatcher : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!done_ && event->type() == QEvent::Expose) {
      auto* window = qobject_cast<QWindow*>(watched);
      if (window != nullptr && window->isExposed() && mainWindow() != nullptr) {
        done_ = true;
        const double fromSpawn = spawnNs > 0 ? secondsSince(spawnNs) : -1.0;
        const double fromMain = secondsSince(mainEnteredNs);
        QTimer::singleShot(0, [fromSpawn, fromMain] { clickAndMeasure(fromSpawn, fromMain); });
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool done_ = false;
};

// Runs as soon as startUp has made the application object.
void watchForWindow() { qApp->installEventFilter(new ShownWatcher); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watchForWindow)

int main() {
  mainEnteredNs = nowNs();
  if (const char* spawn = std::getenv("VENDRAKE_SPAWN_NS")) spawnNs = std::atoll(spawn);
  if (const char* previous = std::getenv("VENDRAKE_PREVIOUS_WIRE"); previous && *previous == '1') {
    vendrake::setRequestTestRouting({.previousWire = true});
  }
  vendrake::startUp();
  return 0;
}
