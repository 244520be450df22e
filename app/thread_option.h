#pragma once

// The window's side of collecting whole threads: the output box's checkable
// menu entry "同时采集楼中楼回复" (off until the user turns it on, and kept
// between runs in a small settings file), and the waits and random numbers
// the threads' requests are paced by. The loading itself lives in
// app/thread_replies.h.
//
//   auto* threads = new ThreadOption(window);          // a child of window
//   threads->setSettingsFolder(LoginStore::defaultFolder());

#include <QObject>
#include <functional>
#include <string>

class QAction;

namespace vendrake {

class MainWindow;

class ThreadOption : public QObject {
  Q_OBJECT

 public:
  static constexpr char kSettingsFileName[] = "settings.txt";

  explicit ThreadOption(MainWindow& window);

  QAction* action() const { return action_; }
  bool enabled() const;

  // Where the state is kept: read from there now, written there on each
  // change. Without a folder (tests, by default) nothing is kept.
  void setSettingsFolder(std::string folder);

  // Waits about seconds before a thread's request; by default beside the
  // window, which goes on painting.
  void wait(double seconds) const { waiter_(seconds); }
  double random() const { return random_(); }
  // For tests: no real seconds, scripted numbers.
  void setWaiter(std::function<void(double)> waiter) { waiter_ = std::move(waiter); }
  void setRandom(std::function<double()> random) { random_ = std::move(random); }

 private:
  void keep(bool on) const;

  QAction* action_;
  std::string folder_;
  std::function<void(double)> waiter_;
  std::function<double()> random_;
};

}  // namespace vendrake
