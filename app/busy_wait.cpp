#include "app/busy_wait.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace vendrake {
namespace {

bool running = false;

// Input the window system delivers to a window: what a user does.
bool isUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
      return true;
    default:
      return false;
  }
}

// While installed on the application: a window's close ends the program (at
// once, or once the work is done), and user input on its way into a window is kept back, to be
// posted to the same window, in the same order, when released. Input is caught where it enters the
// window, before the toolkit hands it to a control, so the controls see it as they would have seen
// it then. Everything else (painting, timers, the worker's end) goes on.
class InputHold : public QObject {
 public:
  explicit InputHold(OnClose onClose) : onClose_(onClose) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~InputHold() override {
    QCoreApplication::instance()->removeEventFilter(this);
    for (auto& [window, event] : held_) {
      if (window != nullptr) QCoreApplication::postEvent(window, event.release());
    }
  }

  // Whether a window was closed while the work ran to its end.
  bool closeAsked() const { return closeAsked_; }

  // Closing asks nothing and saves nothing; a request still going is
  // abandoned.
  [[noreturn]] static void endProgram() {
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
  }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    // A top-level window the user closes; not a tool tip or pop-up that
    // closes by itself.
    if (event->type() == QEvent::Close && receiver->isWidgetType() &&
        static_cast<QWidget*>(receiver)->windowType() == Qt::Window) {
      if (onClose_ == OnClose::endAtOnce) endProgram();
      // The window stays until the work is done, and then the program ends.
      closeAsked_ = true;
      event->ignore();
      return true;
    }
    auto* window = qobject_cast<QWindow*>(receiver);
    if (window == nullptr || !isUserInput(event->type())) return false;
    held_.emplace_back(window, std::unique_ptr<QEvent>(event->clone()));
    return true;
  }

 private:
  const OnClose onClose_;
  bool closeAsked_ = false;
  std::vector<std::pair<QPointer<QWindow>, std::unique_ptr<QEvent>>> held_;
};

}  // namespace

SingleRun::SingleRun() : owns_(!running) { running = true; }

SingleRun::~SingleRun() {
  if (owns_) running = false;
}

void runWhilePainting(const std::function<void()>& work, OnClose onClose,
                      const std::function<bool()>& step) {
  QEventLoop waiting;
  bool workDone = false;
  bool stepsDone = !step;
  const auto quitWhenAllDone = [&] {
    if (workDone && stepsDone) waiting.quit();
  };
  const std::unique_ptr<QThread> worker(QThread::create(work));
  QObject::connect(worker.get(), &QThread::finished, &waiting, [&] {
    workDone = true;
    quitWhenAllDone();
  });
  // A timer of no interval fires whenever the loop has nothing else to do.
  QTimer stepper;
  QObject::connect(&stepper, &QTimer::timeout, &waiting, [&] {
    if (stepsDone || step()) return;
    stepsDone = true;
    stepper.stop();
    quitWhenAllDone();
  });
  QApplication::setOverrideCursor(Qt::WaitCursor);
  worker->start();
  if (worker->isRunning() || worker->isFinished()) {
    const InputHold hold(onClose);
    if (!stepsDone) stepper.start(0);
    waiting.exec();
    worker->wait();
    if (hold.closeAsked()) InputHold::endProgram();
  } else {
    // No thread to be had: wait on this one, without painting.
    work();
    while (!stepsDone) stepsDone = !step();
  }
  QApplication::restoreOverrideCursor();
}

void startOnWorker(std::function<void()> work) {
  QThreadPool::globalInstance()->start(std::move(work));
}

}  // namespace vendrake
