#pragma once

// The window's side of collecting a whole video: F5 and the output box's menu
// start and stop a CollectionJob, each page is collected as a press of the
// button collects it, the caption shows the progress, and the closing line
// follows the last page's listing. The waits run on a timer, so the window
// stays painted and usable between pages.
//
//   auto* collection = new AutoCollection(window);   // a child of window
//   collection->toggle();                             // F5

#include <QObject>
#include <QTimer>
#include <functional>

#include "app/collection_job.h"

class QAction;

namespace vendrake {

class MainWindow;

class AutoCollection : public QObject, private CollectionJob::Host {
  Q_OBJECT

 public:
  explicit AutoCollection(MainWindow& window);

  // F5, and the menu entry: "自动采集到最后一页", or "停止自动采集" while
  // a collection runs.
  QAction* action() const { return action_; }
  bool running() const { return job_.running(); }

  // Starts a collection from the page in the page box, or stops the one
  // that runs.
  void toggle();
  void stop() { job_.stop(); }

  // For tests: the clock (seconds), the random source ([0, 1)) and what
  // waits: by default a steady clock, a seeded engine and a timer.
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
  void setRandom(std::function<double()> random) { random_ = std::move(random); }
  void setWaker(std::function<void(double seconds)> waker) { waker_ = std::move(waker); }
  // What the waker calls when the wait is over.
  void wake() { job_.wake(); }

 private:
  double now() override { return clock_(); }
  double random() override { return random_(); }
  void fetchPage(int page) override;
  void wakeAfter(double seconds) override { waker_(seconds); }
  void progress(const CollectionProgress& progress) override;
  void finished(const CollectionResult& result) override;
  void showState();

  MainWindow& window_;
  CollectionJob job_;
  QAction* action_;
  QTimer timer_;
  std::function<double()> clock_;
  std::function<double()> random_;
  std::function<void(double)> waker_;
  // The caption a page's listing left, shown again once the collection ends.
  QString pageCaption_;
};

}  // namespace vendrake
