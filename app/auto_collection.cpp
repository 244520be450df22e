/*
 * Connects a CollectionJob to the main window. The F5 action toggles the job. Each page the job
 * asks for is written into the page box and collected through collectCommentPage. The job's
 * progress comes back as the window caption, and its end comes back as a closing line in the
 * output box. Waits run on a single-shot timer whose timeout calls wake, so the job resumes from
 * the event loop.
 */
#include "app/auto_collection.h"

#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <chrono>
#include <random>

#include "app/comment_collection.h"
#include "app/main_window.h"
#include "app/widget_text.h"
#include "runtime/codepage.h"

namespace vendrake {

AutoCollection::AutoCollection(MainWindow& window)
    : QObject(&window), window_(window), job_(*this), action_(new QAction(&window)) {
  action_->setShortcut(QKeySequence(Qt::Key_F5));
  action_->setShortcutContext(Qt::WindowShortcut);
  window.addAction(action_);
  connect(action_, &QAction::triggered, this, &AutoCollection::toggle);

  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &AutoCollection::wake);
  clock_ = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  random_ = [engine = std::mt19937_64(std::random_device()())]() mutable {
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
  };
  waker_ = [this](double seconds) {
    // Rounds to the nearest millisecond: 1.4996 s gives 1499.6 + 0.5, which truncates to 1500 ms.
    timer_.start(std::chrono::milliseconds(static_cast<int>(seconds * 1000 + 0.5)));
  };
  showState();
}

void AutoCollection::toggle() {
  if (job_.running()) {
    job_.stop();
    return;
  }
  // The caption from before the start is kept, so finished can restore it even when no page lists.
  pageCaption_ = window_.windowTitle();
  job_.start(toInteger(readProperty(window_.pageNumberBox())));
}

void AutoCollection::fetchPage(int page) {
  // Stopped first so that no pending timeout reaches the job while this page is being collected.
  timer_.stop();
  showState();
  writeProperty(window_.pageNumberBox(), toText(page));
  const PageReport report = collectCommentPage(window_);
  // Only a listed page's caption is kept, so a refused or failed page's caption is not the one
  // restored at the end.
  if (report.outcome == PageOutcome::listed) pageCaption_ = window_.windowTitle();
  job_.pageFinished(report);
}

void AutoCollection::progress(const CollectionProgress& progress) {
  writeProperty(static_cast<QWidget*>(&window_), collectionCaption(progress));
}

void AutoCollection::finished(const CollectionResult& result) {
  timer_.stop();
  window_.setWindowTitle(pageCaption_);
  // The page box names the page the next F5 or press asks for.
  writeProperty(window_.pageNumberBox(), toText(result.page));
  QPlainTextEdit* box = window_.outputBox();
  QTextCursor end(box->document());
  end.movePosition(QTextCursor::End);
  // The closing line carries CRLF breaks; they become LF before insertion into the plain-text
  // document.
  end.insertText(qStringFromText(collectionEndLine(result))
                     .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  showState();
}

void AutoCollection::showState() {
  action_->setText(qStringFromText(gbk(job_.running() ? "停止自动采集" : "自动采集到最后一页")));
}

}  // namespace vendrake
