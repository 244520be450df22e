// The window collecting pages into a CSV file, as a user drives it: the real
// widgets, the comment request answered by a loopback HTTPS server, the file
// read back by Python's csv module.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/comment_collection.h"
#include "app/comment_page.h"
#include "app/csv_file.h"
#include "app/main_window.h"
#include "app/page_saver.h"
#include "app/site.h"
#include "app/widget_text.h"
#include "runtime/codepage.h"
#include "tests/app/csv_files.h"
#include "tests/app/python_csv.h"
#include "tests/support/fixtures.h"
#include "tests/support/local_server_suite.h"
#include "tests/support/small_file_system.h"
#include "web/request_object.h"

namespace vendrake {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// The path the loopback server answers; the tests replace the reply routed here before each click.
constexpr char kReplyPath[] = "/x/v2/reply";
// The line that ends the listing of every saved page; the tests match on it to tell a listed page
// from an error.
const std::string kClosing = "\r\n【本页采集完毕，请自行保存继续采集！】";

// One record as the site writes it, and the same record as the listing shows
// it (JSON escapes decoded, UTF-8 here).
struct SiteRecord {
  // The record's JSON text, placed unchanged into the replies array.
  std::string json;
  std::vector<std::string> listed;  // account ID, name, sex, message
};

// jsonMessage is written as given, escapes and all, so listedMessage must state what the page
// reader decodes it to.
SiteRecord siteRecord(const std::string& mid, const std::string& name, const std::string& sex,
                      const std::string& jsonMessage, const std::string& listedMessage) {
  // Each comment its own ID: the account's number, without its sign.
  const std::string rpid = mid.starts_with('-') ? mid.substr(1) : mid;
  return {R"({"rpid":)" + rpid + R"(,"member":{"mid":")" + mid + R"(","uname":")" + name +
              R"(","sex":")" + sex + R"(","sign":"","avatar":"x"},"content":{"message":")" +
              jsonMessage + R"(","members":[]},"replies":null})",
          {mid, name, sex, listedMessage}};
}

// Records are joined with commas into one reply body. The page number follows the argument, while
// size and count stay fixed at 20 and 400.
std::string pageBody(int page, const std::vector<SiteRecord>& records) {
  std::string joined;
  for (const SiteRecord& one : records) joined += (joined.empty() ? "" : ",") + one.json;
  return R"({"code":0,"message":"0","ttl":1,"data":{"page":{"num":)" + std::to_string(page) +
         R"(,"size":20,"count":400},"replies":[)" + joined + "]}}";
}

std::string pageReply(int page, const std::vector<SiteRecord>& records) {
  return httpReply(200, "OK", {"Content-Type: application/json; charset=utf-8"},
                   pageBody(page, records));
}

// A well-formed reply with code -412 and null data; the first test expects the window to show that
// code and keep its page number.
std::string refusedReply() {
  return httpReply(200, "OK", {"Content-Type: application/json; charset=utf-8"},
                   R"({"code":-412,"message":"请求被拦截","ttl":1,"data":null})");
}

// The rows a page of these records makes, read as the page flow reads them.
std::string rowsOf(const char* video, const char* page, const std::vector<SiteRecord>& records) {
  // The expected rows come from readCommentPage and csvRows themselves. So the byte comparisons
  // check which pages reach the file and in what order, and the Python read-back checks the
  // fields.
  const int number = std::stoi(page);
  const ByteString bytes =
      csvRows(gbk(video), gbk(page),
              readCommentPage(ByteArray(pageBody(number, records)), 200, number, false).records);
  return std::string(bytes.data(), bytes.size());
}

// The box's text, read through readProperty, as UTF-8 for comparison with the test's literals.
std::string shown(const QLineEdit* box) { return utf8FromText(readProperty(box)); }
std::string shown(const QPlainTextEdit* box) { return utf8FromText(readProperty(box)); }

// True whenever stat finds the path, whatever kind of entry it is.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

class SavingPagesTest : public LocalServerSuite {
 protected:
  // Routes the comment API host's port 443 to the loopback server and caps request timeouts at 4
  // seconds. It then shows the window and waits until it is active, so simulated keys and clicks
  // reach it.
  void SetUp() override {
    ASSERT_TRUE(directory_.isValid());
    // Drops the routes left by the previous test, so an unrouted request cannot be answered with
    // an old page.
    server->clear();
    setRequestTestRouting({.connectTo = {std::string(kCommentApiHost) +
                                         ":443:127.0.0.1:" + std::to_string(server->port())},
                           .timeoutCapMs = 4000});
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  }

  // Routing goes back to its default, so later tests do not reach this server.
  void TearDown() override { setRequestTestRouting({}); }

  // The window as `vendrake --save file` starts it.
  void startWithSaveFile(const std::string& file) {
    std::ostringstream out, err;
    // The save file goes through the command-line parser, so the page saver gets the path exactly
    // as parsed. A set exit status fails the test with the parser's error text.
    const StartRequest request = readCommandLine({"--save", file}, out, err, 0);
    ASSERT_FALSE(request.exitStatus) << err.str();
    ASSERT_EQ(request.saveFile, file);
    window_.pageSaver()->setAppendFile(CsvFile(*request.saveFile));
  }

  void typeVideoNumber(const char* digits) {
    // Focus comes first, so the typed digits go to the video box.
    window_.videoNumberBox()->setFocus();
    QTest::keyClicks(window_.videoNumberBox(), digits);
  }

  void click() { QTest::mouseClick(window_.startButton(), Qt::LeftButton); }

  QTemporaryDir directory_;
  MainWindow window_;
  SmallFileSystem small_;
};

// A refused reply between two good pages must leave the file with the mark, the header and exactly
// the two good pages' rows, and the page box at 3.
TEST_F(SavingPagesTest, ThreePagesOneRefusedLeaveExactlyTheListedRecordsInTheFile) {
  const std::string file = directory_.filePath(QStringLiteral("评论.csv")).toStdString();
  startWithSaveFile(file);
  const std::vector<SiteRecord> page1 = {
      siteRecord("101", "小明", "男", R"(第一行\n第二行)", "第一行\r\n第二行"),
      siteRecord("102", "a,b", "女", R"(=1+1 \u003cb\u003e)", "=1+1 <b>"),
      siteRecord("103", "@某人", "保密", R"(他说\"好\"吧)", "他说\"好\"吧"),
  };
  const std::vector<SiteRecord> page2 = {
      siteRecord("-104", "-_-", "", R"(好😀看)", "好?看"),
      siteRecord("105", "乙", "女", R"(\tTab开头)", "\tTab开头"),
  };
  typeVideoNumber("170001");

  server->route(kReplyPath, pageReply(1, page1));
  click();
  const std::string listing1 = shown(window_.outputBox());
  EXPECT_THAT(listing1, EndsWith(kClosing));
  // A listed and saved page moves the page box on by one.
  EXPECT_EQ(shown(window_.pageNumberBox()), "2");

  server->route(kReplyPath, refusedReply());
  click();
  EXPECT_THAT(shown(window_.outputBox()), HasSubstr("-412"));
  // The refused reply shows its code but neither advances the page nor writes rows.
  EXPECT_EQ(shown(window_.pageNumberBox()), "2");

  server->route(kReplyPath, pageReply(2, page2));
  click();
  const std::string listing2 = shown(window_.outputBox());
  EXPECT_THAT(listing2, EndsWith(kClosing));
  EXPECT_EQ(shown(window_.pageNumberBox()), "3");

  const std::string bytes = readFile(file);
  EXPECT_EQ(bytes.substr(0, 3), kBom);
  EXPECT_EQ(bytes, kBom + std::string(kHeader) + rowsOf("170001", "1", page1) +
                       rowsOf("170001", "2", page2));

  // The listing showed each record of its page.
  const struct {
    const std::vector<SiteRecord>& records;
    const std::string& listing;
  } pages[] = {{page1, listing1}, {page2, listing2}};
  for (const auto& page : pages) {
    int number = 0;
    for (const SiteRecord& one : page.records) {
      const std::vector<std::string>& f = one.listed;
      ++number;
      EXPECT_THAT(page.listing,
                  HasSubstr(std::to_string(number) + "、 \r\n账户ID:" + f[0] +
                            "\r\n账户名称:" + f[1] + "\r\n空间地址:" + kUserSpaceBaseAddress +
                            f[0] + "\r\n性别:" + f[2] + "\r\n评论内容:" + f[3] + "\r\n"));
    }
  }
  // Each record once, in listing order, its texts as the commenter wrote them
  // (the emoji the listing shows as "?" included), with a "'" before a field
  // that would start a formula.
  const std::vector<std::vector<std::string>> expected = {
      {"视频", "页", "序号", "评论ID", "根评论ID", "回复给", "发布时间", "账户ID", "账户名称",
       "空间地址", "性别", "评论内容", "点赞数", "回复数", "IP属地"},
      {"170001", "1", "1", "101", "", "", "", "101", "小明", "https://space.bilibili.com/101", "男",
       "第一行\n第二行", "0", "0", ""},
      {"170001", "1", "2", "102", "", "", "", "102", "a,b", "https://space.bilibili.com/102", "女",
       "'=1+1 <b>", "0", "0", ""},
      {"170001", "1", "3", "103", "", "", "", "103", "'@某人", "https://space.bilibili.com/103",
       "保密", "他说\"好\"吧", "0", "0", ""},
      {"170001", "2", "1", "104", "", "", "", "'-104", "'-_-", "https://space.bilibili.com/-104",
       "", "好😀看", "0", "0", ""},
      {"170001", "2", "2", "105", "", "", "", "105", "乙", "https://space.bilibili.com/105", "女",
       "'\tTab开头", "0", "0", ""},
  };
  // Python reads the file back: JSON escapes come out decoded, and the emoji is kept though the
  // listing shows "?". The line break appears in the file as the message wrote it, while the
  // listing shows CR LF.
  EXPECT_EQ(readWithPython(file), expected);

  // Ctrl+S with a .csv name takes the page shown: page 2.
  const std::string shownFile = directory_.filePath(QStringLiteral("shown.csv")).toStdString();
  QString suggested;
  // Stands in for the save dialog; the lambda records the suggested name and returns the path to
  // write.
  window_.pageSaver()->setFileNameChooser(
      [&](QWidget*, const QString&, const QString& name, const QString&, bool) {
        suggested = name;
        return QString::fromStdString(shownFile);
      });
  QTest::keyClick(&window_, Qt::Key_S, Qt::ControlModifier);
  // The suggested name carries the video and the page shown, 2, with a .txt ending. Even so, the
  // .csv name chosen makes the saver write CSV rows.
  EXPECT_EQ(suggested, QStringLiteral("vendrake-170001-p2.txt"));
  EXPECT_EQ(readFile(shownFile), kBom + std::string(kHeader) + rowsOf("170001", "2", page2));

  // Any other name takes the box's text as it reads, its lines ending in CR LF.
  const std::string textFile = directory_.filePath(QStringLiteral("shown.txt")).toStdString();
  window_.pageSaver()->setFileNameChooser([&](QWidget*, const QString&, const QString&,
                                              const QString&,
                                              bool) { return QString::fromStdString(textFile); });
  QTest::keyClick(&window_, Qt::Key_S, Qt::ControlModifier);
  // With a name not ending in .csv the saver writes the box's text, equal to the listing captured
  // after page 2.
  EXPECT_EQ(readFile(textFile), listing2);
}

// Needs a small file system mounted inside the temporary folder. When mounting fails, the test is
// skipped with the reason given.
TEST_F(SavingPagesTest, OnAFullDiskTheListingShowsWithTheNoteAndThePageIsWrittenOnceLater) {
  if (const std::string why = small_.mount(directory_.path().toStdString()); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string file = small_.inside("pages.csv");
  startWithSaveFile(file);
  const std::vector<SiteRecord> page1 = {siteRecord("1", "甲", "男", "第一页", "第一页")};
  std::vector<SiteRecord> page2;
  // Forty long records make page 2 far larger than page 1, whose file is then filled to capacity.
  for (int i = 0; i < 40; ++i) {
    const std::string message = std::string(200, 'x') + "，长评论";
    page2.push_back(siteRecord(std::to_string(200 + i), "乙", "女", message, message));
  }
  typeVideoNumber("170001");
  server->route(kReplyPath, pageReply(1, page1));
  click();
  const std::string before = readFile(file);
  ASSERT_EQ(before, kBom + std::string(kHeader) + rowsOf("170001", "1", page1));

  small_.fill();
  server->route(kReplyPath, pageReply(2, page2));
  click();
  // The note names the file and says the page number stays, matching the page box that stays at 2.
  const std::string note = "\r\n【保存失败：磁盘空间不足，本页没有写入 " + file + "，页码不变。】";
  EXPECT_THAT(shown(window_.outputBox()), EndsWith(kClosing + note));
  // The 40th record, ID 200 + 39 = 239, still appears: the page is listed even though saving it
  // failed.
  EXPECT_THAT(shown(window_.outputBox()), HasSubstr("40、 \r\n账户ID:239\r\n"));
  EXPECT_EQ(shown(window_.pageNumberBox()), "2");
  // The failed save leaves the file exactly as before, with no partial rows.
  EXPECT_EQ(readFile(file), before);

  // Removing the filler frees space; the next press fetches page 2 again and appends it once.
  ASSERT_EQ(::unlink(small_.inside("filler").c_str()), 0);
  click();
  EXPECT_THAT(shown(window_.outputBox()), EndsWith(kClosing));
  EXPECT_EQ(shown(window_.pageNumberBox()), "3");
  EXPECT_EQ(readFile(file), before + rowsOf("170001", "2", page2));
}

TEST_F(SavingPagesTest, AFileRemovedBetweenTwoPagesIsSaidAndTheNextPressWritesThePageOnce) {
  const std::string file = directory_.filePath(QStringLiteral("pages.csv")).toStdString();
  startWithSaveFile(file);
  const std::vector<SiteRecord> page1 = {siteRecord("1", "甲", "男", "一", "一")};
  const std::vector<SiteRecord> page2 = {siteRecord("2", "乙", "女", "二", "二")};
  typeVideoNumber("170001");
  server->route(kReplyPath, pageReply(1, page1));
  click();
  ASSERT_TRUE(exists(file));
  // The file is removed after page 1, so the next save finds no file.
  ASSERT_EQ(::unlink(file.c_str()), 0);

  server->route(kReplyPath, pageReply(2, page2));
  click();
  EXPECT_THAT(shown(window_.outputBox()),
              EndsWith(kClosing + "\r\n【保存失败：文件或它所在的文件夹不存在，本页没有写入 " +
                       file + "，页码不变。】"));
  EXPECT_EQ(shown(window_.pageNumberBox()), "2");
  // The failed save does not create the file again.
  EXPECT_FALSE(exists(file));

  // This press writes a new file holding the mark, the header and page 2 alone; page 1's rows went
  // with the removed file.
  click();
  EXPECT_EQ(shown(window_.pageNumberBox()), "3");
  EXPECT_EQ(readFile(file), kBom + std::string(kHeader) + rowsOf("170001", "2", page2));
}

}  // namespace
}  // namespace vendrake
