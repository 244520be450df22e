#include "app/comment_collection.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <memory>
#include <utility>

#include "app/main_window.h"
#include "app/response_text.h"
#include "app/video_reference.h"
#include "app/widget_text.h"
#include "pattern/regex_object.h"
#include "runtime/codepage.h"
#include "web/web_request.h"

namespace vendrake {
namespace {

const Text& pageHeading() {
  static const Text text = gbk("B站评论搜索如下：\r\n");
  return text;
}

const Text& pageClosingNote() {
  static const Text text = gbk("\r\n【本页采集完毕，请自行保存继续采集！】");
  return text;
}

const Text& continueCaption() {
  static const Text text = gbk("继续采集");
  return text;
}

// What outputBox shows after a request that brought no usable reply: status 0
// when no reply arrived at all, else the reply's status.
Text failureNote(int statusCode) {
  if (statusCode == 0) {
    static const Text noReply =
        gbk("\r\n【本页采集失败：没有收到服务器的回应，请检查网络后重试！】");
    return noReply;
  }
  static const Text head = gbk("\r\n【本页采集失败：服务器返回状态");
  static const Text tail = gbk("，请稍后重试！】");
  return concatText(head, toText(statusCode), tail);
}

Text progressCaption(int matchNumber, int matchCount) {
  static const Text head = gbk("已经采集到B站评论");
  static const Text tail = gbk("个结果！");
  return concatText(head, toText(matchNumber), Text("/"), toText(matchCount), tail);
}

bool succeeded(int statusCode) { return statusCode >= 200 && statusCode <= 299; }

// Runs webRequest on a worker thread while this thread goes on painting. Input
// is left queued, as it would be while this thread waited itself, and is
// handled in its order once the run returns to the event loop.
ByteArray requestWhilePainting(const Text& address, const WebRequestOptions& options) {
  ByteArray body;
  QEventLoop waiting;
  const std::unique_ptr<QThread> worker(
      QThread::create([&] { body = webRequest(address, options); }));
  QObject::connect(worker.get(), &QThread::finished, &waiting, &QEventLoop::quit);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  worker->start();
  if (worker->isRunning() || worker->isFinished()) {
    waiting.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
  } else {
    // No thread to be had: wait on this one, without painting.
    body = webRequest(address, options);
  }
  QApplication::restoreOverrideCursor();
  return body;
}

}  // namespace

const Text& commentPattern() {
  static const Text pattern(kCommentPattern);
  return pattern;
}

void appendCommentBlock(Text& listing, const RegexObject& regex, int matchNumber) {
  struct Line {
    Text label;
    int group;
  };
  // Group 1, the account ID, appears twice: on its own and as the last part
  // of the user-space address.
  static const Line lines[] = {
      {gbk("、 \r\n账户ID:"), 1},
      {gbk("账户名称:"), 2},
      {concatText(gbk("空间地址:"), Text(kUserSpaceBaseAddress)), 1},
      {gbk("性别:"), 3},
      {gbk("评论内容:"), 4},
  };
  static const Text lineEnd("\r\n");

  listing += toText(matchNumber);
  for (const Line& line : lines) {
    listing += line.label;
    listing += regex.subMatchText(matchNumber, line.group);
    listing += lineEnd;
  }
}

void collectCommentPage(MainWindow& window) {
  // Clicks are handled one at a time, but a nested event loop inside a run
  // (the wait for the reply, a fatal error box) must not start a second run
  // over the first, nor may a handler that clicks the button.
  static bool running = false;
  if (running) return;
  running = true;
  struct Done {
    ~Done() { running = false; }
  } done;

  RegexObject regex;
  const Text pageNumber = readProperty(window.pageNumberBox());
  const Text videoNumber = readProperty(window.videoNumberBox());
  static const Text addressHead =
      concatText(Text("https://"), Text(kCommentApiHost), Text(kCommentApiPath), Text("?pn="));
  const Text address = concatText(addressHead, pageNumber, Text("&type=1&oid="),
                                  avNumberOfReference(videoNumber).value_or(videoNumber));

  int statusCode = 0;
  WebRequestOptions options;
  options.statusCode = &statusCode;
  // The user's login goes only to a server that proves it is the site.
  std::optional<Text> cookies = window.loginCookies();
  if (cookies) {
    options.cookies = &*cookies;
    options.verifyCertificate = true;
  }
  ByteArray body = requestWhilePainting(address, options);

  // A failed request is reported as such, and the page is kept for a retry.
  if (!succeeded(statusCode)) {
    writeProperty(window.outputBox(), concatText(pageHeading(), failureNote(statusCode)));
    return;
  }

  // The reply is handed on from step to step in the body's own storage: a
  // reply of megabytes is neither copied nor held twice.
  regex.create(commentPattern(), utf8ToLocal(toText(std::move(body))));
  const int matchCount = regex.matchCount();
  Text listing;
  for (int i = 1; i <= matchCount; ++i) {
    appendCommentBlock(listing, regex, i);
    writeProperty(static_cast<QWidget*>(&window), progressCaption(i, regex.matchCount()));
  }

  const int shownPage = toInteger(readProperty(window.pageNumberBox()));
  writeProperty(window.pageNumberBox(), toText(static_cast<double>(shownPage) + 1.0));
  writeProperty(window.startButton(), continueCaption());
  writeProperty(window.outputBox(), concatText(pageHeading(), listing, pageClosingNote()));
}

}  // namespace vendrake
