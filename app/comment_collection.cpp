#include "app/comment_collection.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <optional>
#include <utility>

#include "app/busy_wait.h"
#include "app/login_session.h"
#include "app/main_window.h"
#include "app/page_saver.h"
#include "app/site.h"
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

}  // namespace

void collectCommentPage(MainWindow& window) {
  const SingleRun run;
  if (!run.owns()) return;

  const Text pageNumber = readProperty(window.pageNumberBox());
  const Text videoNumber = readProperty(window.videoNumberBox());
  static const Text addressHead =
      concatText(Text("https://"), Text(kCommentApiHost), Text(kCommentApiPath), Text("?pn="));
  const Text video = avNumberOfReference(videoNumber).value_or(videoNumber);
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

  // A listed page reaches the save file before it shows; a page that could
  // not be saved still shows, says so, and is asked for again next time.
  PageSaver& saver = *window.pageSaver();
  if (page.advances) {
    if (std::optional<Text> note = saver.appendListedPage(video, pageNumber, page.records)) {
      page.output += *note;
      page.advances = false;
    }
  }
  showCommentPage(window, page);
  // Ctrl+S saves the page now shown.
  saver.setShownPage(video, pageNumber, std::move(page.records));
}

void showCommentPage(MainWindow& window, const CommentPage& page) {
  const int count = static_cast<int>(page.records.size());
  for (int i = 1; i <= count; ++i) {
    writeProperty(static_cast<QWidget*>(&window), progressCaption(i, count));
  }
  if (page.advances) {
    // Kept on purpose: the page number shown now is read again and moves on
    // through a floating-point sum, as the page number has always moved on.
    const int shownPage = toInteger(readProperty(window.pageNumberBox()));
    writeProperty(window.pageNumberBox(), toText(static_cast<double>(shownPage) + 1.0));
    writeProperty(window.startButton(), continueCaption());
  }
  writeProperty(window.outputBox(), page.output);
}

}  // namespace vendrake
