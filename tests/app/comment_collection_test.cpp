#include "app/comment_collection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/comment_page.h"
#include "app/main_window.h"
#include "app/site.h"
#include "app/widget_text.h"
#include "runtime/codepage.h"
#include "tests/support/fixtures.h"
#include "tests/support/local_server_suite.h"
#include "web/curl_transfer.h"
#include "web/request_object.h"

namespace vendrake {
namespace {

using ::testing::ElementsAre;

constexpr const char* kReplyPath = "/x/v2/reply";
constexpr const char* kUserAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

std::string jsonReply(const std::string& body) {
  return httpReply(200, "OK", {"Content-Type: application/json; charset=utf-8"}, body);
}

// What the window shows, as UTF-8, so expectations can be written plainly.
std::string shown(const QLineEdit* box) { return utf8FromText(readProperty(box)); }
std::string shown(const QPlainTextEdit* box) { return utf8FromText(readProperty(box)); }
std::string shown(const QPushButton* button) { return utf8FromText(readProperty(button)); }
std::string caption(const QWidget* window) { return utf8FromText(readProperty(window)); }

std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

const std::string kHeading = "B站评论搜索如下：\r\n";
const std::string kClosing = "\r\n【本页采集完毕，请自行保存继续采集！】";
const std::string kNoReplyNote = "\r\n【本页采集失败：没有收到服务器的回应，请检查网络后重试！】";

// One record in the layout the site uses: member first, content after it.
std::string record(const std::string& mid, const std::string& name, const std::string& sex,
                   const std::string& message) {
  return R"({"rpid":1,"member":{"mid":")" + mid + R"(","uname":")" + name + R"(","sex":")" + sex +
         R"(","sign":"","avatar":"x"},"content":{"message":")" + message +
         R"(","members":[]},"replies":null})";
}

std::string page(const std::vector<std::string>& records) {
  std::string joined;
  for (const std::string& one : records) joined += (joined.empty() ? "" : ",") + one;
  return R"({"code":0,"message":"0","ttl":1,"data":{"replies":[)" + joined + "]}}";
}

class CommentCollectionTest : public LocalServerSuite {
 protected:
  void SetUp() override {
    server->clear();
    routeApiTo(server->port());
    window_.show();
  }
  void TearDown() override { setRequestTestRouting({}); }

  // The real address of the comment interface, answered on this machine. The
  // cap bounds the waits for servers that never answer; it is wide enough for
  // a loaded machine running the sanitizer build to answer every other request.
  static void routeApiTo(int port, const std::string& authorityFile = {}) {
    setRequestTestRouting(
        {.connectTo = {std::string(kCommentApiHost) + ":443:127.0.0.1:" + std::to_string(port)},
         .timeoutCapMs = 4000,
         .caFile = authorityFile});
  }

  void typeVideoNumber(const char* digits) {
    window_.videoNumberBox()->setFocus();
    QTest::keyClicks(window_.videoNumberBox(), digits);
  }
  void click() { QTest::mouseClick(window_.startButton(), Qt::LeftButton); }

  std::vector<std::string> requestTargets() {
    std::vector<std::string> targets;
    for (const ReceivedRequest& request : server->requests())
      targets.push_back(request.requestLine);
    return targets;
  }

  MainWindow window_;
};

TEST_F(CommentCollectionTest, FirstPageOfARealReplyIsListed) {
  const std::string reply = readSharedReply("reply-2024-pn1.json");
  if (reply.empty()) GTEST_SKIP() << "no real reply reply-2024-pn1.json in " << sharedFolder();
  server->route(kReplyPath, jsonReply(reply));
  // The video's address as copied from the browser.
  typeVideoNumber("https://www.bilibili.com/video/BV17x411w7KC/?p=1");
  QSignalSpy captions(&window_, &QWidget::windowTitleChanged);
  click();

  const std::vector<ReceivedRequest> requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string address = "https://api.bilibili.com/x/v2/reply?pn=1&type=1&oid=170001";
  EXPECT_EQ(requests[0].requestLine, "GET /x/v2/reply?pn=1&type=1&oid=170001 HTTP/1.1");
  EXPECT_THAT(requests[0].linesNamed("Host"), ElementsAre("Host: api.bilibili.com"));
  // The encodings the client decodes follow the window's headers.
  EXPECT_THAT(linesBesidesHost(requests[0]),
              ElementsAre("Accept: */*", "Referer: " + address, "Accept-Language: zh-cn",
                          kUserAgent, "Accept-Encoding: " + decodedEncodings()));

  const std::string listing = shown(window_.outputBox());
  EXPECT_EQ(listing.rfind(kHeading, 0), 0u);
  EXPECT_EQ(listing.substr(listing.size() - kClosing.size()), kClosing);
  EXPECT_EQ(occurrences(listing, "账户ID:"), 49u);
  EXPECT_EQ(occurrences(listing, "评论内容:"), 49u);
  EXPECT_NE(listing.find("49、 \r\n账户ID:"), std::string::npos);
  EXPECT_EQ(listing.find("50、 "), std::string::npos);
  // One caption per match, counting up.
  ASSERT_EQ(captions.count(), 49);
  EXPECT_EQ(captions.first().first().toString().toStdString(), "已经采集到B站评论1/49个结果！");
  EXPECT_EQ(caption(&window_), "已经采集到B站评论49/49个结果！");
  EXPECT_EQ(shown(window_.pageNumberBox()), "2");
  EXPECT_EQ(shown(window_.startButton()), "继续采集");
}

TEST_F(CommentCollectionTest, ListingIsExactlyHeadingBlocksAndClosingNote) {
  // An escaped line break is a line break of the listing; an emoji, which
  // GBK lacks, becomes "?" while the rest of the comment survives.
  server->route(kReplyPath, jsonReply(page({record("123", "abc", "保密", "hi"),
                                            record("9", "小明", "男", R"(第一行\n第二行)"),
                                            record("77", "x", "女", "好😀看")})));
  typeVideoNumber("5");
  QSignalSpy captions(&window_, &QWidget::windowTitleChanged);
  click();

  const std::string expected =
      kHeading +
      "1、 \r\n账户ID:123\r\n账户名称:abc\r\n"
      "空间地址:https://space.bilibili.com/123\r\n性别:保密\r\n评论内容:hi\r\n"
      "2、 \r\n账户ID:9\r\n账户名称:小明\r\n"
      "空间地址:https://space.bilibili.com/9\r\n性别:男\r\n"
      "评论内容:第一行\r\n第二行\r\n"
      "3、 \r\n账户ID:77\r\n账户名称:x\r\n"
      "空间地址:https://space.bilibili.com/77\r\n性别:女\r\n评论内容:好?看\r\n" +
      kClosing;
  EXPECT_EQ(shown(window_.outputBox()), expected);
  std::vector<std::string> seen;
  for (const QList<QVariant>& one : captions) seen.push_back(one.first().toString().toStdString());
  EXPECT_THAT(seen, ElementsAre("已经采集到B站评论1/3个结果！", "已经采集到B站评论2/3个结果！",
                                "已经采集到B站评论3/3个结果！"));
}

TEST_F(CommentCollectionTest, EachClickFetchesTheNextPageAndReplacesTheListing) {
  typeVideoNumber("42");
  server->route(kReplyPath, jsonReply(page({record("1", "first", "男", "page one")})));
  click();
  window_.outputBox()->setPlainText("typed by the user");
  server->route(kReplyPath, jsonReply(page({record("2", "second", "女", "page two")})));
  click();

  EXPECT_THAT(requestTargets(), ElementsAre("GET /x/v2/reply?pn=1&type=1&oid=42 HTTP/1.1",
                                            "GET /x/v2/reply?pn=2&type=1&oid=42 HTTP/1.1"));
  const std::string listing = shown(window_.outputBox());
  EXPECT_NE(listing.find("page two"), std::string::npos);
  EXPECT_EQ(listing.find("page one"), std::string::npos);
  EXPECT_EQ(listing.find("typed by the user"), std::string::npos);
  EXPECT_EQ(shown(window_.pageNumberBox()), "3");

  // The page number is carried as text and advanced as a number.
  writeProperty(window_.pageNumberBox(), Text("9"));
  server->clear();
  click();
  EXPECT_THAT(requestTargets(), ElementsAre("GET /x/v2/reply?pn=9&type=1&oid=42 HTTP/1.1"));
  EXPECT_EQ(shown(window_.pageNumberBox()), "10");
}

TEST_F(CommentCollectionTest, ReplyWithoutRecordsEndsThePageAndKeepsTheCaption) {
  // What the site serves past the first page without a login.
  server->route(kReplyPath,
                jsonReply(R"({"code":0,"message":"0","ttl":1,"data":{"replies":null}})"));
  typeVideoNumber("170001");
  click();

  EXPECT_EQ(shown(window_.outputBox()), kHeading + kClosing);
  EXPECT_EQ(shown(window_.pageNumberBox()), "2");
  EXPECT_EQ(shown(window_.startButton()), "继续采集");
  EXPECT_EQ(caption(&window_), "Vendrake");
}

TEST_F(CommentCollectionTest, VideoNumberGoesIntoTheAddressAsTyped) {
  server->route(kReplyPath, jsonReply(page({})));
  struct Case {
    const char* typed;
    const char* target;
  } cases[] = {
      {"", "GET /x/v2/reply?pn=1&type=1&oid= HTTP/1.1"},
      {"av12x", "GET /x/v2/reply?pn=2&type=1&oid=av12x HTTP/1.1"},
      // Non-ASCII characters travel as percent-encoded UTF-8.
      {"中", "GET /x/v2/reply?pn=3&type=1&oid=%E4%B8%AD HTTP/1.1"},
      // A pasted blank travels percent-encoded instead of stopping the request.
      {"1 2", "GET /x/v2/reply?pn=4&type=1&oid=1%202 HTTP/1.1"},
      // A video reference as people copy it carries its AV number; the box
      // keeps what was typed.
      {"https://www.bilibili.com/video/BV17x411w7KC/?p=1",
       "GET /x/v2/reply?pn=5&type=1&oid=170001 HTTP/1.1"},
      {" av455017605 ", "GET /x/v2/reply?pn=6&type=1&oid=455017605 HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    server->clear();
    writeProperty(window_.videoNumberBox(), gbk(c.typed));
    click();
    EXPECT_THAT(requestTargets(), ElementsAre(c.target));
    EXPECT_EQ(shown(window_.videoNumberBox()), c.typed);
  }
}

TEST_F(CommentCollectionTest, FailedRequestIsReportedAndTheSamePageIsAskedAgain) {
  struct Case {
    const char* what;
    int port;  // 0: the HTTPS server with the route below
    std::string reply;
    std::string note;
  } cases[] = {
      {"refused connection", refusingPort(), "", kNoReplyNote},
      {"server that never answers", server->silentPort(), "", kNoReplyNote},
      {"request blocked by the site", 0,
       httpReply(412, "Precondition Failed", {"Content-Type: application/json; charset=utf-8"},
                 R"({"code":-412,"message":"请求被拦截","ttl":1,"data":null})"),
       "\r\n【本页采集失败：服务器返回状态412，请稍后重试！】"},
      {"server error", 0, httpReply(500, "Internal Server Error", {}, ""),
       "\r\n【本页采集失败：服务器返回状态500，请稍后重试！】"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MainWindow window;
    writeProperty(window.videoNumberBox(), Text("170001"));
    if (c.port != 0) {
      routeApiTo(c.port);
    } else {
      routeApiTo(server->port());
      server->route(kReplyPath, c.reply);
    }
    window.startButton()->click();
    EXPECT_EQ(shown(window.outputBox()), kHeading + c.note);
    EXPECT_EQ(shown(window.pageNumberBox()), "1");
    EXPECT_EQ(shown(window.startButton()), "开始");
    EXPECT_EQ(caption(&window), "Vendrake");
  }
}

TEST_F(CommentCollectionTest, AFailedPageIsAskedAgainOnTheSameWindowAndThenTheNext) {
  typeVideoNumber("170001");
  server->route(kReplyPath, httpReply(500, "Internal Server Error", {}, ""));
  click();
  EXPECT_EQ(shown(window_.outputBox()),
            kHeading + "\r\n【本页采集失败：服务器返回状态500，请稍后重试！】");
  // Once the site answers again, the next click asks for the page that failed.
  server->route(kReplyPath, jsonReply(page({record("1", "a", "男", "back")})));
  click();
  EXPECT_NE(shown(window_.outputBox()).find("评论内容:back"), std::string::npos);
  click();
  EXPECT_THAT(requestTargets(), ElementsAre("GET /x/v2/reply?pn=1&type=1&oid=170001 HTTP/1.1",
                                            "GET /x/v2/reply?pn=1&type=1&oid=170001 HTTP/1.1",
                                            "GET /x/v2/reply?pn=2&type=1&oid=170001 HTTP/1.1"));
  EXPECT_EQ(shown(window_.pageNumberBox()), "3");
}

TEST_F(CommentCollectionTest, AClickDuringARunStartsNoSecondRun) {
  server->route(kReplyPath,
                jsonReply(page({record("1", "a", "男", "x"), record("2", "b", "女", "y")})));
  typeVideoNumber("42");
  int captions = 0;
  QObject::connect(&window_, &QWidget::windowTitleChanged, [this, &captions] {
    if (++captions == 1) window_.startButton()->click();
  });
  click();
  EXPECT_EQ(captions, 2);
  EXPECT_THAT(requestTargets(), ElementsAre("GET /x/v2/reply?pn=1&type=1&oid=42 HTTP/1.1"));
  EXPECT_EQ(shown(window_.pageNumberBox()), "2");
}

TEST_F(CommentCollectionTest, WhileARequestWaitsTheWindowPaintsAndHoldsInputUntilThePageEnds) {
  // A queued event, as the window system hands over what the user does.
  QWindow* const handle = window_.windowHandle();
  const auto queueClick = [handle](QWidget* control) {
    const QPointF local = control->mapTo(control->window(), control->rect().center());
    const QPointF global = control->mapToGlobal(control->rect().center());
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
          handle, local, global, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
          Qt::LeftButton, type);
    }
  };
  window_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  typeVideoNumber("42");
  server->route(kReplyPath,
                ServerReply().pause(3000).send(jsonReply(page({record("1", "a", "男", "late")}))));

  int paints = 0;
  struct Counter : QObject {
    int& count;
    explicit Counter(int& count) : count(count) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++count;
      return false;
    }
  } counter(paints);
  window_.installEventFilter(&counter);

  bool runEnded = false;
  bool checkedDuringRun = false;
  QTimer::singleShot(200, [&] {
    checkedDuringRun = !runEnded;
    const QCursor* cursor = QApplication::overrideCursor();
    EXPECT_TRUE(cursor != nullptr && cursor->shape() == Qt::WaitCursor);
    // The user types and clicks the button again.
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
        handle, QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
        handle, QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    queueClick(window_.startButton());
    // Another window moved away: the part it covered is painted again.
    paints = 0;
    window_.update();
  });
  QTimer::singleShot(600, [&] {
    EXPECT_GT(paints, 0) << "no paint while the request waited";
    EXPECT_EQ(shown(window_.videoNumberBox()), "42") << "a key reached the box during the run";
    EXPECT_TRUE(window_.isVisible()) << "the window closed during the run";
  });
  window_.startButton()->click();
  runEnded = true;

  EXPECT_TRUE(checkedDuringRun) << "the window handled no event while the request waited";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(shown(window_.videoNumberBox()), "42");
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(requestTargets().size(), 1u);

  // Afterwards the held input is handled in its order: the key, then the
  // click (a run for the edited number).
  server->route(kReplyPath, jsonReply(page({})));
  EXPECT_TRUE(QTest::qWaitFor([this] { return requestTargets().size() == 2; }, 20000));
  EXPECT_TRUE(QTest::qWaitFor([this] { return shown(window_.pageNumberBox()) == "3"; }, 20000));
  EXPECT_THAT(requestTargets(), ElementsAre("GET /x/v2/reply?pn=1&type=1&oid=42 HTTP/1.1",
                                            "GET /x/v2/reply?pn=2&type=1&oid=42x HTTP/1.1"));
  window_.removeEventFilter(&counter);
}

TEST_F(CommentCollectionTest, LoginCookiesGoOnlyToAServerWhoseCertificateChecksOut) {
  const CertifiedServer certified = server->certifiedServer();
  ASSERT_NE(certified.port, 0);
  server->route(kReplyPath, jsonReply(page({record("1", "a", "男", "signed in")})));
  window_.setLoginCookies(Text("SESSDATA=abc%2C123; bili_jct=ff"));
  typeVideoNumber("170001");

  // The self-signed server is not the authority's: the request stops in the
  // handshake, before a byte of it is sent.
  routeApiTo(server->port(), certified.authorityFile);
  click();
  EXPECT_TRUE(server->requests().empty());
  EXPECT_EQ(shown(window_.outputBox()), kHeading + kNoReplyNote);
  EXPECT_EQ(shown(window_.pageNumberBox()), "1");

  routeApiTo(certified.port, certified.authorityFile);
  click();
  const std::vector<ReceivedRequest> requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].linesNamed("Cookie"),
              ElementsAre("Cookie: SESSDATA=abc%2C123; bili_jct=ff"));
  const std::string listing = shown(window_.outputBox());
  EXPECT_NE(listing.find("评论内容:signed in"), std::string::npos);
  EXPECT_EQ(listing.find("SESSDATA"), std::string::npos);
  EXPECT_EQ(caption(&window_).find("SESSDATA"), std::string::npos);
  EXPECT_EQ(shown(window_.pageNumberBox()), "2");
}

// How the window carries a verdict out: the note shown, the page kept or
// advanced (the verdicts themselves are the comment page tests'), the page
// number of the box reaching the reading of the reply.
TEST_F(CommentCollectionTest, TheSitesVerdictIsShownAndKeepsOrAdvancesThePage) {
  const std::string pageOne = readFixture("hots-and-pinned.json");
  const std::string notServed = "\r\n【本页采集失败：站点没有给出第2页的评论。";
  const std::string askForLogin =
      "站点常常只向登录用户给出评论：请扫码登录（右键菜单“扫码登录…”或 Ctrl+L），或用 --cookies "
      "启动（见 README）。】";
  struct Row {
    const char* what;
    const char* pageBefore;
    std::string reply;
    std::string note;  // empty: a listing
    const char* pageAfter;
    const char* button;
  } rows[] = {
      {"blocked inside a 200", "1", jsonReply(readFixture("refused-412.json")),
       "\r\n【本页采集失败：站点拒绝了请求（-412 请求被拦截），请稍后重试！】", "1", "开始"},
      {"page 1 handed for page 2", "2", jsonReply(pageOne), notServed + askForLogin, "2", "开始"},
      {"page 1 with its pinned comment first and no hot comments", "1", jsonReply(pageOne), "", "2",
       "继续采集"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MainWindow window;
    writeProperty(window.videoNumberBox(), Text("170001"));
    writeProperty(window.pageNumberBox(), Text(row.pageBefore));
    server->route(kReplyPath, row.reply);
    QTest::mouseClick(window.startButton(), Qt::LeftButton);
    const std::string listing = shown(window.outputBox());
    if (row.note.empty()) {
      EXPECT_EQ(listing.rfind(kHeading + "1、 \r\n账户ID:", 0), 0u);
      EXPECT_EQ(listing.substr(listing.size() - kClosing.size()), kClosing);
    } else {
      EXPECT_EQ(listing, kHeading + row.note);
    }
    EXPECT_EQ(shown(window.pageNumberBox()), row.pageAfter);
    EXPECT_EQ(shown(window.startButton()), row.button);
  }
  // The pinned comment first, its reply after it, then the page's own; the
  // hot comment (301) nowhere.
  MainWindow window;
  server->route(kReplyPath, jsonReply(pageOne));
  window.startButton()->click();
  const std::string listing = shown(window.outputBox());
  EXPECT_NE(listing.find("1、 \r\n账户ID:401\r\n"), std::string::npos);
  EXPECT_NE(listing.find("2、 \r\n账户ID:402\r\n"), std::string::npos);
  EXPECT_NE(listing.find("3、 \r\n账户ID:201\r\n"), std::string::npos);
  EXPECT_EQ(listing.find("301"), std::string::npos);
  EXPECT_EQ(caption(&window), "已经采集到B站评论5/5个结果！");
}

// A page of many records: while its captions go up and its listing is made,
// the window goes on handling events, and then shows exactly the page.
TEST_F(CommentCollectionTest, AListingOfManyRecordsLetsTheWindowHandleEventsWhileItIsMade) {
  constexpr int kRecords = 10000;
  std::vector<std::string> records;
  for (int i = 1; i <= kRecords; ++i) records.push_back(record(std::to_string(i), "u", "", "m"));
  const CommentPage many = readCommentPage(ByteArray(page(records)), 200, 1, false);
  ASSERT_EQ(many.records.size(), static_cast<std::size_t>(kRecords));

  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(0);
  std::vector<int> ticksAtCaption;
  QObject::connect(&window_, &QWidget::windowTitleChanged,
                   [&] { ticksAtCaption.push_back(ticks); });
  bool handled = false;
  QTimer::singleShot(0, [&] { handled = true; });
  showCommentPage(window_, many);
  ticker.stop();

  EXPECT_TRUE(handled);
  ASSERT_EQ(ticksAtCaption.size(), static_cast<std::size_t>(kRecords));
  // The captions went up in several runs, with the window's events between.
  EXPECT_GT(ticksAtCaption.back(), ticksAtCaption.front());
  EXPECT_EQ(caption(&window_), "已经采集到B站评论10000/10000个结果！");
  EXPECT_EQ(readProperty(window_.outputBox()), many.output);
  EXPECT_EQ(shown(window_.pageNumberBox()), "2");
}

// The window shows, and moves on from, exactly what reading the page gives;
// that reading is held against an independent JSON walk of every real body in
// the comment page tests.
TEST_F(CommentCollectionTest, EveryRealReplyIsListedWithItsFieldsDecoded) {
  for (const char* name : {"reply-2022-av2-ps5.json", "reply-2024-pn1.json"}) {
    SCOPED_TRACE(name);
    const std::string reply = readSharedReply(name);
    if (reply.empty()) GTEST_SKIP() << "no real reply " << name << " in " << sharedFolder();
    MainWindow window;
    server->route(kReplyPath, jsonReply(reply));
    window.startButton()->click();
    const CommentPage page = readCommentPage(ByteArray(reply), 200, 1, false);
    ASSERT_FALSE(page.records.empty());
    EXPECT_EQ(shown(window.outputBox()), utf8FromText(page.output));
    EXPECT_EQ(shown(window.pageNumberBox()), "2");
  }
}

// Closing the window while a page loads: the program ends at once, with the
// status of an ordinary close, and the request is abandoned.
void closeWhileLoading(bool escape) {
  clearProxyEnvironment();
  LocalServer server;
  server.route(kReplyPath, ServerReply().pause(60000).send(jsonReply(page({}))));
  setRequestTestRouting({.connectTo = {std::string(kCommentApiHost) +
                                       ":443:127.0.0.1:" + std::to_string(server.port())}});
  MainWindow window;
  window.show();
  window.activateWindow();
  (void)QTest::qWaitForWindowActive(&window);
  QWindow* const handle = window.windowHandle();
  QTimer::singleShot(300, [handle, escape] {
    if (escape) {
      QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
          handle, QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    } else {
      QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(
          handle);
    }
  });
  window.startButton()->click();
  // Only reached when the close waited for the page.
  std::fputs("the page ended first\n", stderr);
  std::_Exit(3);
}

TEST(CommentCollectionDeathTest, ClosingWhileAPageLoadsEndsTheProgramAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(closeWhileLoading(false), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(closeWhileLoading(true), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vendrake
