/*
 * Drives the main window's QR login dialog end to end against a local HTTPS server that plays the
 * site. The fixture sends the passport and comment hosts to that server, gives the login session a
 * temporary store and a 100 ms poll interval, and shows the window. Each test routes canned JSON
 * replies by path, then swaps them while the dialog polls, and waits on the status label to see
 * each swap take effect. It then checks the code as drawn, the cookies the window sends and
 * stores, the output-box menu entries, and that the session value never reaches stdout, stderr or
 * the output box.
 */
#include "app/qr_login_dialog.h"

// Text as UTF-8.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/login_session.h"
#include "app/main_window.h"
#include "app/page_saver.h"
#include "app/site.h"
#include "app/widget_text.h"
#include "runtime/codepage.h"
#include "tests/support/local_server_suite.h"
#include "web/request_object.h"

namespace vendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

// The two codes differ only in their key, so decoding the dialog after a renewal tells which
// generate reply is on screen.
constexpr char kFirstCode[] =
    "https://passport.bilibili.com/h5-app/passport/login/scan?qrcode_key=a1";
constexpr char kSecondCode[] =
    "https://passport.bilibili.com/h5-app/passport/login/scan?qrcode_key=b2";
// Value of the SESSDATA login cookie; the first test checks that it appears in no captured output
// and not in the output box.
constexpr char kSecret[] = "s3cr3tSESSDATA";

// Every canned reply is a 200 with a JSON content type; extra header lines, such as Set-Cookie,
// follow that one.
std::string jsonReply(const std::string& body, const std::vector<std::string>& headers = {}) {
  std::vector<std::string> lines = {"Content-Type: application/json; charset=utf-8"};
  lines.insert(lines.end(), headers.begin(), headers.end());
  return httpReply(200, "OK", lines, body);
}
// data.url is the text the dialog must put into the QR code; the key is fixed because the poll
// route matches on path alone.
std::string generated(const char* url) {
  return jsonReply(std::string(R"({"code":0,"message":"0","data":{"url":")") + url +
                   R"(","qrcode_key":"0123456789abcdef0123456789abcdef"}})");
}
// The tests pair state 86101 with the not-scanned line, 86090 with scanned, 86038 with a renewed
// code and 0 with a login.
std::string pollState(int state, const std::vector<std::string>& headers = {}) {
  return jsonReply(R"({"code":0,"message":"0","data":{"url":"","refresh_token":"","code":)" +
                       std::to_string(state) + R"(,"message":""}})",
                   headers);
}
// bili_jct's value is what the logout later posts as biliCSRF, and DedeUserID and SESSDATA join it
// in the stored cookie line.
const std::vector<std::string> kLoginHeaders = {
    std::string("Set-Cookie: SESSDATA=") + kSecret +
        "; Path=/; Domain=.bilibili.com; Max-Age=15552000; HttpOnly; Secure",
    "Set-Cookie: bili_jct=c5rf; Path=/; Domain=.bilibili.com; Max-Age=15552000",
    "Set-Cookie: DedeUserID=42; Path=/; Domain=.bilibili.com; Max-Age=15552000"};
// The nav check decides success; the logged-out reply carries code -101 with isLogin false.
const std::string kNavLoggedIn =
    jsonReply(R"({"code":0,"message":"0","data":{"isLogin":true,"uname":"测试用户"}})");
const std::string kNavLoggedOut =
    jsonReply(R"({"code":-101,"message":"账号未登录","data":{"isLogin":false}})");

// The QR code as a phone would read it off the screen: the dialog as drawn.
std::string decoded(QWidget* dialog) {
  // Grabs the widget as painted rather than its pixmap, so scaling and the quiet zone must survive
  // drawing; grayscale lets the bytes go to ZXing as luminance.
  const QImage image = dialog->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
  if (image.isNull()) return {};
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  // The stride is passed on its own because Qt pads each scan line to a 4-byte boundary, which can
  // make it wider than the width.
  const ZXing::Result result =
      ZXing::ReadBarcode({image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                          static_cast<int>(image.bytesPerLine())},
                         hints);
  // An unreadable image gives an empty string, so the equality checks fail instead of the test
  // stopping.
  return result.isValid() ? result.text() : std::string();
}

std::string status(const QrLoginDialog* dialog) {
  return dialog->statusLabel()->text().toStdString();
}

// Builds a fresh menu and keeps only the entries containing 登录, so other entries do not upset the
// ElementsAre checks.
std::vector<std::string> menuTexts(MainWindow& window) {
  std::unique_ptr<QMenu> menu(window.pageSaver()->makeOutputBoxMenu());
  std::vector<std::string> texts;
  for (const QAction* action : menu->actions()) {
    if (action->text().contains(QStringLiteral("登录")))
      texts.push_back(action->text().toStdString());
  }
  return texts;
}

// Triggers the first entry starting with start; a missing one is a non-fatal failure and the test
// goes on.
void triggerMenuEntry(MainWindow& window, const QString& start) {
  std::unique_ptr<QMenu> menu(window.pageSaver()->makeOutputBoxMenu());
  for (QAction* action : menu->actions()) {
    if (action->text().startsWith(start)) return action->trigger();
  }
  ADD_FAILURE() << "no menu entry " << start.toStdString();
}

// What the program writes to stdout and stderr while it lives; written out
// again when the test stops early, so a failure's report is not swallowed.
class OutputCapture {
 public:
  // Both streams are captured from here on; gtest allows each capture to be read only once, which
  // take() does.
  OutputCapture() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  // If an ASSERT ended the test before take(), the captured text is printed here so its failure
  // report is not lost.
  ~OutputCapture() {
    if (capturing_) std::fputs(take().c_str(), stdout);
  }
  // Stdout comes first, then stderr, so how the two interleaved is not kept.
  std::string take() {
    capturing_ = false;
    std::string out = testing::internal::GetCapturedStdout();
    return out + testing::internal::GetCapturedStderr();
  }

 private:
  bool capturing_ = true;
};

class QrLoginDialogTest : public LocalServerSuite {
 protected:
  void SetUp() override {
    // Drops the routes and recorded requests left by the previous test.
    server->clear();
    const CertifiedServer certified = server->certifiedServer();
    const std::string local = ":443:127.0.0.1:" + std::to_string(certified.port);
    setRequestTestRouting(
        {.connectTo = {std::string(kPassportHost) + local, std::string(kCommentApiHost) + local},
         .timeoutCapMs = 4000,
         .caFile = certified.authorityFile});
    // mkdtemp fills in the XXXXXX in place, so pattern must be a writable array; TearDown removes
    // the whole directory.
    char pattern[] = "/tmp/vendrake-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    config_ = pattern;
    session()->setStore(LoginStore(config_ + "/vendrake"));
    // A 100 ms interval lets every route switch below show on the status line well within the 10 s
    // waits.
    session()->setPollIntervalMs(100);
    // The Ctrl+L shortcut in openDialog only reaches an active window, so setup fails early if
    // activation never happens.
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  }
  void TearDown() override {
    // Empty routing ends the redirection to the local server for whatever runs next.
    setRequestTestRouting({});
    fs::remove_all(config_);
  }

  LoginSession* session() { return window_.loginSession(); }
  std::string cookieFile() { return config_ + "/vendrake/login-cookies.txt"; }

  // Returns nullptr when the window could not be activated or the shortcut opened no dialog.
  QrLoginDialog* openDialog() {
    window_.activateWindow();
    if (!QTest::qWaitForWindowActive(&window_)) return nullptr;
    QTest::keyClick(&window_, Qt::Key_L, Qt::ControlModifier);
    return session()->dialog();
  }
  bool waitForStatus(QrLoginDialog* dialog, const std::string& line) {
    return QTest::qWaitFor([&] { return status(dialog) == line; }, 10000);
  }
  // Counts the poll requests by the path in their request line; the first test's decoding and the
  // second test's closing checks rest on this.
  int pollRequests() {
    int count = 0;
    for (const ReceivedRequest& request : server->requests()) {
      count += request.requestLine.find("/qrcode/poll?") != std::string::npos;
    }
    return count;
  }
  // The leading space ties the path to the start of the request target, just after the method.
  std::vector<ReceivedRequest> requestsFor(const std::string& path) {
    std::vector<ReceivedRequest> found;
    for (const ReceivedRequest& request : server->requests()) {
      if (request.requestLine.find(" " + path) != std::string::npos) found.push_back(request);
    }
    return found;
  }

  std::string config_;
  MainWindow window_;
};

TEST_F(QrLoginDialogTest, FollowsTheSiteFromTheCodeToAStoredLoginAndLogsOut) {
  server->route("/x/passport-login/web/qrcode/generate", generated(kFirstCode));
  server->route("/x/passport-login/web/qrcode/poll", pollState(86101));
  OutputCapture output;

  QrLoginDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("扫码登录"));
  EXPECT_TRUE(dialog->isModal());
  // This line appears once generate has answered and a poll has returned 86101.
  ASSERT_TRUE(waitForStatus(dialog, "请用哔哩哔哩手机客户端扫描二维码"));
  EXPECT_EQ(decoded(dialog), kFirstCode);
  // Four white modules of six pixels around the code.
  const QImage image = dialog->codeLabel()->pixmap().toImage();
  // The bare code image fixes the expected size, so the label shows the pixmap unscaled.
  const QImage bare = qrCodeImage(kFirstCode);
  EXPECT_EQ(image.size(), bare.size());
  // Samples every third pixel of the left columns and bottom rows within the quiet zone; all must
  // be white for a phone to find the code.
  for (int at = 0; at < kQuietModules * kModulePixels; ++at) {
    for (int along = 0; along < image.width(); along += 3) {
      ASSERT_EQ(qGray(image.pixel(at, along)), 255);
      ASSERT_EQ(qGray(image.pixel(along, image.height() - 1 - at)), 255);
    }
  }
  // Keeps the constants at no fewer than four modules of margin and four pixels per module.
  EXPECT_GE(kQuietModules, 4);
  EXPECT_GE(kModulePixels, 4);

  server->route("/x/passport-login/web/qrcode/poll", pollState(86090));
  ASSERT_TRUE(waitForStatus(dialog, "已扫码，请在手机上确认登录"));

  // Generate is rerouted before the expiry so that the renewal fetches the second code.
  server->route("/x/passport-login/web/qrcode/generate", generated(kSecondCode));
  server->route("/x/passport-login/web/qrcode/poll", pollState(86038));
  ASSERT_TRUE(waitForStatus(dialog, "二维码已过期，已换一个新的二维码"));
  // Not-scanned again, so the dialog does not renew once more before the decode.
  server->route("/x/passport-login/web/qrcode/poll", pollState(86101));
  EXPECT_EQ(decoded(dialog), kSecondCode);

  // The b_3 and b_4 values come back as buvid3 and buvid4 at the end of the cookie line.
  server->route("/x/frontend/finger/spi",
                jsonReply(R"({"code":0,"data":{"b_3":"B3-infoc","b_4":"B4"}})"));
  server->route("/x/web-interface/nav", kNavLoggedIn);
  server->route("/x/passport-login/web/qrcode/poll", pollState(0, kLoginHeaders));
  ASSERT_TRUE(waitForStatus(dialog, "登录成功：测试用户"));
  // After a success the session lets go of its dialog within the wait.
  EXPECT_TRUE(QTest::qWaitFor([&] { return session()->dialog() == nullptr; }, 10000));

  // The login goes with the comment requests, now and after a restart.
  const std::string expected = std::string("SESSDATA=") + kSecret +
                               "; bili_jct=c5rf; DedeUserID=42; buvid3=B3-infoc; buvid4=B4";
  ASSERT_TRUE(window_.loginCookies());
  EXPECT_EQ(window_.loginCookies()->view(), expected);
  EXPECT_THAT(menuTexts(window_), ElementsAre("退出登录（测试用户）"));
  struct stat file {};
  ASSERT_EQ(::stat(cookieFile().c_str(), &file), 0);
  // The stored login is readable and writable by the owner alone.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  {
    // A second window using the same store must pick the login up from the file alone.
    MainWindow restarted;
    restarted.loginSession()->setStore(session()->store());
    restarted.loginSession()->useStoredLogin();
    ASSERT_TRUE(restarted.loginCookies());
    EXPECT_EQ(restarted.loginCookies()->view(), expected);
    EXPECT_THAT(menuTexts(restarted), ElementsAre("退出登录（测试用户）"));
  }

  // Cleared so that requestsFor sees only the logout request.
  server->clear();
  // The site refuses the logout, yet the checks below expect the login dropped locally all the
  // same.
  server->route("/login/exit/v2", jsonReply(R"({"code":2202,"message":"csrf 校验失败"})"));
  triggerMenuEntry(window_, QStringLiteral("退出登录"));
  const std::vector<ReceivedRequest> logout = requestsFor("/login/exit/v2");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].body, "biliCSRF=c5rf");
  EXPECT_THAT(logout[0].linesNamed("Cookie"), ElementsAre(HasSubstr(kSecret)));
  // Whatever the site answered, the login is gone.
  EXPECT_FALSE(window_.loginCookies());
  EXPECT_FALSE(fs::exists(cookieFile()));
  EXPECT_THAT(menuTexts(window_), ElementsAre("扫码登录…"));

  // Ends the capture before the secret checks; the text is printed again so the report still
  // shows.
  const std::string written = output.take();
  // gtest's own reports of this test were among it.
  std::fputs(written.c_str(), stdout);
  EXPECT_THAT(written, Not(HasSubstr(kSecret)));
  EXPECT_THAT(utf8FromText(readProperty(window_.outputBox())), Not(HasSubstr(kSecret)));
}

TEST_F(QrLoginDialogTest, ClosingTheDialogStopsPollingAndStoresNothing) {
  server->route("/x/passport-login/web/qrcode/generate", generated(kFirstCode));
  server->route("/x/passport-login/web/qrcode/poll", pollState(86090));
  // A dialog that outlives its closing, as one run with exec() does.
  QrLoginDialog dialog(
      siteFetcher(), [] { return std::int64_t{1'800'000'000}; }, &window_, 1000);
  QSignalSpy loggedIn(&dialog, &QrLoginDialog::loggedIn);
  dialog.open();
  ASSERT_TRUE(waitForStatus(&dialog, "已扫码，请在手机上确认登录"));
  // Polls made up to now; any poll after Escape would raise this count and, since the next reply
  // logs in, the spy too.
  const int polled = pollRequests();
  // The next poll would log in.
  server->route("/x/passport-login/web/qrcode/poll", pollState(0, kLoginHeaders));
  server->route("/x/web-interface/nav", kNavLoggedIn);
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  // Longer than two poll intervals of the dialog, so a timer left running would have polled in
  // this time.
  QTest::qWait(2500);
  EXPECT_EQ(pollRequests(), polled);
  EXPECT_EQ(loggedIn.count(), 0);

  // Through the menu's dialog the window stays logged out and nothing is kept.
  QrLoginDialog* menuDialog = openDialog();
  ASSERT_NE(menuDialog, nullptr);
  QTest::keyClick(menuDialog, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return session()->dialog() == nullptr; }, 1000));
  // Gives any reply still in flight time to arrive before checking that nothing was stored.
  QTest::qWait(1500);
  EXPECT_FALSE(window_.loginCookies());
  // Not even the store directory may exist after a cancelled login.
  EXPECT_FALSE(fs::exists(config_ + "/vendrake"));
  EXPECT_THAT(menuTexts(window_), ElementsAre("扫码登录…"));
}

TEST_F(QrLoginDialogTest, AFailureIsShownAndEndsThePolling) {
  server->route("/x/passport-login/web/qrcode/generate", generated(kFirstCode));
  // The poll carries login cookies, but the nav check says logged out, so the login must fail.
  server->route("/x/passport-login/web/qrcode/poll", pollState(0, kLoginHeaders));
  server->route("/x/web-interface/nav", kNavLoggedOut);
  QrLoginDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(waitForStatus(dialog, "登录失败：站点说没有登录"));
  // The code is taken down once the login has failed.
  EXPECT_TRUE(dialog->codeLabel()->pixmap().isNull());
  EXPECT_FALSE(window_.loginCookies());
  EXPECT_FALSE(fs::exists(cookieFile()));
  dialog->close();
}

TEST_F(QrLoginDialogTest, AStoredLoginThatCannotBeReadLeavesTheProgramLoggedOut) {
  fs::create_directories(config_ + "/vendrake");
  // A line with three tab-separated fields is not a cookie the store can read.
  std::ofstream(cookieFile()) << ".bilibili.com\tTRUE\t/\n";
  session()->useStoredLogin();
  EXPECT_FALSE(window_.loginCookies());
  EXPECT_THAT(menuTexts(window_), ElementsAre("扫码登录…（已保存的登录无法读取）"));
}

// A login the site has ended gets pages past the first as a guest does.
TEST_F(QrLoginDialogTest, AnEndedLoginIsForgottenWithANoteThatKeepsThePage) {
  // An empty page with null replies, which the program reports as a page that was not served.
  const std::string notServed =
      jsonReply(R"({"code":0,"message":"0","data":{"page":{"num":0,"size":20,"count":0},)"
                R"("replies":null}})");
  struct {
    const char* what;
    std::string nav;
    std::string note;
    bool forgotten;
  } const cases[] = {
      {"ended", kNavLoggedOut,
       "\r\n【本页采集失败：登录已失效，请重新扫码登录（右键菜单“扫码登录…”或 Ctrl+L）。】", true},
      {"still logged in", kNavLoggedIn,
       "\r\n【本页采集失败：站点没有给出第2页的评论。请稍后重试！】", false},
  };
  // Each case saves a fresh login and reloads it, since the ended case deletes the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server->clear();
    // save returns an empty result when it succeeds.
    ASSERT_THAT(session()->store().save({{.domain = "bilibili.com",
                                          .includeSubdomains = true,
                                          .name = "SESSDATA",
                                          .value = kSecret}},
                                        "测试用户"),
                IsEmpty());
    session()->useStoredLogin();
    server->route(kCommentApiPath, notServed);
    server->route("/x/web-interface/nav", c.nav);
    // Page 2 is past the first, where the ended login shows up.
    writeProperty(window_.pageNumberBox(), Text("2"));
    writeProperty(window_.videoNumberBox(), Text("170001"));
    QTest::mouseClick(window_.startButton(), Qt::LeftButton);

    EXPECT_EQ(utf8FromText(readProperty(window_.outputBox())), "B站评论搜索如下：\r\n" + c.note);
    EXPECT_EQ(utf8FromText(readProperty(window_.pageNumberBox())), "2");
    // Exactly one nav check per case, sent with the stored SESSDATA alone.
    const std::vector<ReceivedRequest> nav = requestsFor("/x/web-interface/nav");
    ASSERT_EQ(nav.size(), 1u);
    EXPECT_THAT(nav[0].linesNamed("Cookie"),
                ElementsAre(std::string("Cookie: SESSDATA=") + kSecret));
    // The note keeps the page number either way; only the ended login drops the cookies, the file
    // and the logout entry.
    EXPECT_EQ(!window_.loginCookies(), c.forgotten);
    EXPECT_EQ(!fs::exists(cookieFile()), c.forgotten);
    EXPECT_THAT(menuTexts(window_),
                ElementsAre(c.forgotten ? "扫码登录…" : "退出登录（测试用户）"));
  }
}

}  // namespace
}  // namespace vendrake
