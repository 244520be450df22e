#include "app/comment_collection.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/busy_wait.h"
#include "app/login_session.h"
#include "app/main_window.h"
#include "app/page_saver.h"
#include "app/site.h"
#include "app/thread_option.h"
#include "app/thread_replies.h"
#include "app/video_reference.h"
#include "app/widget_text.h"
#include "runtime/codepage.h"

namespace vendrake {
namespace {

const Text& continueCaption() {
  static const Text text = gbk("继续采集");
  return text;
}

Text progressCaption(int recordNumber, int recordCount) {
  static const Text head = gbk("已经采集到B站评论");
  static const Text tail = gbk("个结果！");
  return concatText(head, toText(recordNumber), Text("/"), toText(recordCount), tail);
}

// Where a collection of a video picks up: the first line of the box when the
// save file holds pages of the video already.
Text resumeLine(const PageSaver::SavedPages& saved) {
  const Text last = toText(saved.highestPage);
  return concatText(concatText(gbk("【续采：文件中已有本视频第1–"), last, gbk("页的"),
                               Text(std::to_string(saved.rows)), gbk("条评论，从第")),
                    toText(saved.highestPage + 1), gbk("页开始。】\r\n"));
}

Text leftOutNote(int count) {
  return concatText(gbk("（本页有"), toText(count), gbk("条已在文件中，未重复写入）"));
}

// The codes and statuses by which the site says "not now" rather than "no".
bool refusedForNow(const CommentPage& page) {
  if (page.verdict == PageVerdict::refused) return page.code == -412 || page.code == -352;
  return page.verdict == PageVerdict::requestFailed &&
         (page.statusCode == 0 || page.statusCode == 412 || page.statusCode == 429);
}

// The threads' requests go out as the page's did, one at a time beside the
// painting window, paced by the window's option.
class WindowThreads : public ThreadHost {
 public:
  WindowThreads(MainWindow& window, const Text& video, const WebRequestOptions& options)
      : window_(window), video_(video), options_(options) {}

  double random() override { return window_.threadOption()->random(); }
  void wait(double seconds) override { window_.threadOption()->wait(seconds); }
  ThreadPage fetch(const ThreadWant& want, int page) override {
    const Text address = threadReplyAddress(video_, want.rootId, page);
    ThreadPage result;
    runWhilePainting([&] { result = fetchThreadPage(address, options_, page); });
    return result;
  }
  void progress(int thread, int threads) override {
    writeProperty(static_cast<QWidget*>(&window_), threadCaption(thread, threads));
  }

 private:
  MainWindow& window_;
  const Text& video_;
  const WebRequestOptions& options_;
};

}  // namespace

PageReport collectCommentPage(MainWindow& window) {
  const SingleRun run;
  if (!run.owns()) return {};

  PageSaver& saver = *window.pageSaver();
  const Text videoNumber = readProperty(window.videoNumberBox());
  const Text video = avNumberOfReference(videoNumber).value_or(videoNumber);
  // A collection that starts at page 1 goes on after what the file holds.
  Text firstLine;
  if (readProperty(window.pageNumberBox()) == Text("1")) {
    if (const std::optional<PageSaver::SavedPages> saved = saver.savedPages(video)) {
      firstLine = resumeLine(*saved);
      writeProperty(window.pageNumberBox(), toText(saved->highestPage + 1));
    }
  }
  const Text pageNumber = readProperty(window.pageNumberBox());
  static const Text addressHead =
      concatText(Text("https://"), Text(kCommentApiHost), Text(kCommentApiPath), Text("?pn="));
  const Text address = concatText(addressHead, pageNumber, Text("&type=1&oid="), video);

  WebRequestOptions options;
  // The user's login goes only to a server that proves it is the site.
  std::optional<Text> cookies = window.loginCookies();
  if (cookies) {
    options.cookies = &*cookies;
    options.verifyCertificate = true;
  }
  CommentPage page;
  runWhilePainting([&] { page = fetchCommentPage(address, options, toInteger(pageNumber)); });
  // The site serves a page past the first to an ended login as to a guest,
  // without a word; only its login check tells the two apart.
  if (page.verdict == PageVerdict::notServed && cookies &&
      window.loginSession()->loginHasEnded(*cookies)) {
    page = loginEndedPage();
  }

  // The other replies of the page's threads belong to the page: listed after
  // its records and saved with them, before the next page is asked for.
  if (page.verdict == PageVerdict::listed && window.threadOption()->enabled()) {
    WindowThreads host(window, video, options);
    PageThreads threads = collectPageThreads(page.records, host);
    page.output = withThreadListing(page.output, threads.listing);
    page.records.insert(page.records.end(), std::make_move_iterator(threads.records.begin()),
                        std::make_move_iterator(threads.records.end()));
  }

  // A listed page reaches the save file before it shows; a page that could
  // not be saved still shows, says so, and is asked for again next time.
  bool saveFailed = false;
  if (page.advances) {
    int leftOut = 0;
    if (std::optional<Text> note =
            saver.appendListedPage(video, pageNumber, page.records, &leftOut)) {
      page.output += *note;
      page.advances = false;
      saveFailed = true;
    } else if (leftOut > 0) {
      page.output += leftOutNote(leftOut);
    }
  }
  if (!firstLine.empty()) page.output = concatText(firstLine, page.output);
  showCommentPage(window, page);

  PageReport report;
  report.page = toInteger(pageNumber);
  report.records = static_cast<std::int64_t>(page.records.size());
  report.commentCount = page.commentCount;
  report.pageSize = page.pageSize;
  if (page.advances) {
    report.outcome = PageOutcome::listed;
  } else if (page.verdict == PageVerdict::pastLastPage) {
    report.outcome = PageOutcome::pastLastPage;
  } else if (!saveFailed && refusedForNow(page)) {
    report.outcome = PageOutcome::refused;
  }
  // Ctrl+S saves the page now shown.
  saver.setShownPage(video, pageNumber, std::move(page.records));
  return report;
}

void showCommentPage(MainWindow& window, const CommentPage& page) {
  // The listing's document is made on a worker thread: for a page of many
  // records, converting and laying out its text takes seconds. Meanwhile the
  // captions go up here, in runs short enough for the window to paint
  // between them.
  const int count = static_cast<int>(page.records.size());
  int captioned = 0;
  const auto writeSomeCaptions = [&] {
    // A few milliseconds' worth on a slow machine.
    constexpr int kCaptionsPerRun = 4096;
    const int last = std::min(count, captioned + kCaptionsPerRun);
    while (captioned < last) {
      writeProperty(static_cast<QWidget*>(&window), progressCaption(++captioned, count));
    }
    return captioned < count;
  };
  QPlainTextEdit* const box = window.outputBox();
  const BoxDocumentSettings settings(box);
  std::unique_ptr<QTextDocument> listing;
  runWhilePainting([&] { listing = makeBoxDocument(page.output, settings, box->thread()); },
                   OnClose::endAtOnce, writeSomeCaptions);

  if (page.advances) {
    // Kept on purpose: the page number shown now is read again and moves on
    // through a floating-point sum, as the page number has always moved on.
    const int shownPage = toInteger(readProperty(window.pageNumberBox()));
    writeProperty(window.pageNumberBox(), toText(static_cast<double>(shownPage) + 1.0));
    writeProperty(window.startButton(), continueCaption());
  }
  showBoxDocument(box, std::move(listing));
}

}  // namespace vendrake
