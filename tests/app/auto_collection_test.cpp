// Collecting a whole video through the real window: F5, a loopback HTTPS
// stand-in for the site whose pages shift as new comments arrive and which
// refuses twice, the save file read back by Python's csv module. The clock
// and the waits are the test's, so no real second passes between pages.

#include "app/auto_collection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "app/csv_file.h"
#include "app/main_window.h"
#include "app/page_saver.h"
#include "app/site.h"
#include "app/widget_text.h"
#include "runtime/codepage.h"
#include "tests/app/comment_api_route.h"
#include "tests/app/python_csv.h"
#include "tests/support/local_server_suite.h"
#include "web/request_object.h"

namespace vendrake {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

constexpr char kReplyPath[] = "/x/v2/reply";
constexpr int kPageSize = 20;

// The video's comments, newest first, as the site pages them.
class Video {
 public:
  explicit Video(int comments) {
    for (int id = comments; id >= 1; --id) ids_.push_back(id);
  }

  void arrive(int count) {
    for (int i = 0; i < count; ++i) ids_.push_front(++newest_);
  }

  std::string page(int number, std::set<long long>& served) const {
    std::string replies;
    for (std::size_t i = static_cast<std::size_t>(number - 1) * kPageSize;
         i < std::min(ids_.size(), static_cast<std::size_t>(number) * kPageSize); ++i) {
      const long long id = ids_[i];
      served.insert(id);
      ++listed;
      // Every fifth comment holds an emoji the listing cannot show.
      const std::string message = "评论" + std::to_string(id) + (id % 5 == 0 ? "😀" : "");
      if (!replies.empty()) replies += ',';
      replies += R"({"rpid":)";
      replies += std::to_string(id) + R"(,"root":0,"parent":0,"ctime":1700000000,)" +
                 R"("like":1,"rcount":0,"member":{"mid":")" + std::to_string(id % 97) +
                 R"(","uname":"用户","sex":"保密","sign":""},"content":{"message":")" + message +
                 R"(","members":[]},"replies":null})";
    }
    return httpReply(200, "OK", {"Content-Type: application/json; charset=utf-8"},
                     R"({"code":0,"message":"0","ttl":1,"data":{"page":{"num":)" +
                         std::to_string(number) + R"(,"size":20,"count":)" +
                         std::to_string(ids_.size()) + R"(},"replies":[)" + replies + "]}}");
  }

  std::set<long long> all() const { return {ids_.begin(), ids_.end()}; }

  // Records the pages served so far held.
  mutable long long listed = 0;

 private:
  std::deque<long long> ids_;
  long long newest_ = 100000;
};

std::string refused() {
  return httpReply(200, "OK", {"Content-Type: application/json; charset=utf-8"},
                   R"({"code":-412,"message":"请求被拦截","ttl":1,"data":null})");
}

std::string shown(const QLineEdit* box) { return utf8FromText(readProperty(box)); }
std::string shown(const QPlainTextEdit* box) { return utf8FromText(readProperty(box)); }

class AutoCollectionTest : public LocalServerSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory_.isValid());
    server->clear();
    routeCommentApiTo(server->port());
    file_ = directory_.filePath(QStringLiteral("视频.csv")).toStdString();
  }
  void TearDown() override { setRequestTestRouting({}); }

  // A window saving to the file, its clock, random numbers and waits the
  // test's: between two requests, beforeNext(page) sets the site up.
  std::unique_ptr<MainWindow> openWindow(const std::function<void(int page)>& beforeNext) {
    auto window = std::make_unique<MainWindow>();
    window->pageSaver()->setAppendFile(CsvFile(file_));
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    AutoCollection* collection = window->autoCollection();
    collection->setClock([this] { return clock_; });
    collection->setRandom([this] { return randoms_[randomIndex_++ % randoms_.size()]; });
    MainWindow* raw = window.get();
    collection->setWaker([this, raw, collection, beforeNext](double seconds) {
      clock_ += seconds;
      const int requests = static_cast<int>(server->requests().size());
      if (requests != requestsSeen_) {
        // The first wait after a request: the site is set up for the next,
        // whose page the page box names.
        requestsSeen_ = requests;
        requestTimes_.push_back(clock_ - seconds);
        beforeNext(toInteger(readProperty(raw->pageNumberBox())));
      }
      if (afterWait_) afterWait_(*raw);
      QTimer::singleShot(0, collection, &AutoCollection::wake);
    });
    return window;
  }

  void collectToTheEnd(MainWindow& window) {
    window.videoNumberBox()->setText(QStringLiteral("170001"));
    QTest::keyClick(&window, Qt::Key_F5);
    while (window.autoCollection()->running()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
  }

  std::vector<long long> savedIds() {
    std::vector<long long> ids;
    const auto table = readWithPython(file_);
    for (std::size_t i = 1; i < table.size(); ++i) ids.push_back(std::stoll(table[i][3]));
    return ids;
  }

  QTemporaryDir directory_;
  std::string file_;
  double clock_ = 1000;
  std::vector<double> randoms_ = {0.0, 0.5, 0.9999};
  std::size_t randomIndex_ = 0;
  int requestsSeen_ = 0;
  std::vector<double> requestTimes_;
  std::function<void(MainWindow&)> afterWait_;
};

TEST_F(AutoCollectionTest, F5CollectsAShiftingVideoToTheEndEachCommentOnceAndAResumeAddsNothing) {
  Video video(25 * kPageSize - 7);
  const std::set<long long> atStart = video.all();
  std::set<long long> served;
  int refusalsLeft = 2;
  std::vector<std::string> waitCaptions;
  const auto beforeNext = [&](int page) {
    // New comments arrive between two requests: every later page shifts.
    video.arrive(3);
    if (page == 12 && refusalsLeft > 0) {
      --refusalsLeft;
      server->route(kReplyPath, refused());
    } else {
      server->route(kReplyPath, video.page(page, served));
    }
  };
  std::unique_ptr<MainWindow> window = openWindow(beforeNext);
  afterWait_ = [&](MainWindow& w) {
    waitCaptions.push_back(utf8FromText(readProperty(static_cast<QWidget*>(&w))));
  };
  server->route(kReplyPath, video.page(1, served));
  collectToTheEnd(*window);

  // Each comment there at the start, and each a served page held, once.
  std::vector<long long> ids = savedIds();
  const std::set<long long> saved(ids.begin(), ids.end());
  EXPECT_EQ(saved.size(), ids.size()) << "a comment was written twice";
  EXPECT_TRUE(std::includes(saved.begin(), saved.end(), atStart.begin(), atStart.end()));
  EXPECT_EQ(saved, served);
  // Every character kept: the emoji the listing shows as "?".
  int emoji = 0;
  for (const auto& row : readWithPython(file_)) {
    if (row[3] == "评论ID") continue;
    const long long id = std::stoll(row[3]);
    EXPECT_EQ(row[11], "评论" + row[3] + (id % 5 == 0 ? "😀" : ""));
    emoji += id % 5 == 0;
  }
  EXPECT_GT(emoji, 0);

  // Pauses of 1-3 s after listed pages; 30 and then 60 s after the two refusals.
  std::vector<double> gaps;
  for (std::size_t i = 1; i < requestTimes_.size(); ++i) {
    gaps.push_back(requestTimes_[i] - requestTimes_[i - 1]);
  }
  int refusalWaits = 0;
  for (const double gap : gaps) {
    if (gap >= 29.9) {
      EXPECT_NEAR(gap, refusalWaits == 0 ? 30 : 60, 1e-6);
      ++refusalWaits;
    } else {
      EXPECT_GE(gap, 1.0 - 1e-6);
      EXPECT_LE(gap, 3.0 + 1e-6);
    }
  }
  EXPECT_EQ(refusalWaits, 2);
  EXPECT_THAT(waitCaptions, ::testing::Contains(StartsWith("自动采集：第12页 / 约")));
  EXPECT_THAT(waitCaptions, ::testing::Contains(EndsWith("，30秒后继续")));

  const std::string box = shown(window->outputBox());
  // Every request listed a page but the two refused and the one past the end.
  const int pages = static_cast<int>(server->requests().size()) - 3;
  EXPECT_THAT(
      box, EndsWith("【已经没有更多评论了：本视频共有" + std::to_string(video.all().size()) +
                    "条评论。】\r\n【自动采集结束：已经采集到最后一页，共采集" +
                    std::to_string(pages) + "页、" + std::to_string(video.listed) + "条评论。】"))
      << box.substr(box.size() > 400 ? box.size() - 400 : 0);
  EXPECT_EQ(window->autoCollection()->action()->text().toStdString(), "自动采集到最后一页");
  // Once it ends, the caption is the last listed page's again.
  EXPECT_THAT(utf8FromText(readProperty(static_cast<QWidget*>(window.get()))),
              ::testing::Not(StartsWith("自动采集")));
  window.reset();

  // A second run on the same file starts after the last saved page.
  int lastPage = 0;
  for (const auto& row : readWithPython(file_)) {
    if (row[1] != "页") lastPage = std::max(lastPage, std::stoi(row[1]));
  }
  requestsSeen_ = static_cast<int>(server->requests().size());
  // Comments that arrived meanwhile push saved ones past the last saved page:
  // the collection goes on from there, never back to the first pages.
  video.arrive(25);
  const std::size_t firstRunRequests = server->requests().size();
  std::unique_ptr<MainWindow> again =
      openWindow([&](int page) { server->route(kReplyPath, video.page(page, served)); });
  server->route(kReplyPath, video.page(lastPage + 1, served));
  std::string firstListing;
  afterWait_ = [&](MainWindow& w) {
    if (firstListing.empty()) firstListing = shown(w.outputBox());
  };
  const std::size_t before = ids.size();
  collectToTheEnd(*again);
  EXPECT_THAT(firstListing,
              StartsWith("【续采：文件中已有本视频第1–" + std::to_string(lastPage) + "页的" +
                         std::to_string(before) + "条评论，从第" + std::to_string(lastPage + 1) +
                         "页开始。】\r\nB站评论搜索如下："));
  const std::vector<ReceivedRequest> requests = server->requests();
  ASSERT_GT(requests.size(), firstRunRequests + 1);
  for (std::size_t i = firstRunRequests; i < requests.size(); ++i) {
    const std::string& line = requests[i].requestLine;
    const std::size_t pn = line.find("pn=");
    ASSERT_NE(pn, std::string::npos) << line;
    EXPECT_GT(std::stoi(line.substr(pn + 3)), lastPage) << line;
  }
  EXPECT_EQ(savedIds().size(), before);
}

TEST_F(AutoCollectionTest, APressDuringAPauseStopsAtOnceAndF5GoesOn) {
  Video video(3 * kPageSize);
  std::set<long long> served;
  std::unique_ptr<MainWindow> window =
      openWindow([&](int page) { server->route(kReplyPath, video.page(page, served)); });
  bool pressed = false;
  afterWait_ = [&](MainWindow& w) {
    if (pressed) return;
    pressed = true;
    QTest::mouseClick(w.startButton(), Qt::LeftButton);
  };
  server->route(kReplyPath, video.page(1, served));
  collectToTheEnd(*window);
  EXPECT_THAT(shown(window->outputBox()),
              EndsWith("【本页采集完毕，请自行保存继续采集！】\r\n【自动采集已停止：已采集1页、20条"
                       "评论。按 F5 继续。】"));
  EXPECT_EQ(shown(window->pageNumberBox()), "2");
  EXPECT_EQ(server->requests().size(), 1u);

  // F5 goes on from page 2 to the end.
  afterWait_ = nullptr;
  QTest::keyClick(window.get(), Qt::Key_F5);
  while (window->autoCollection()->running()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  }
  EXPECT_THAT(shown(window->outputBox()), EndsWith("共采集2页、40条评论。】"));
  EXPECT_EQ(savedIds().size(), 60u);
}

}  // namespace
}  // namespace vendrake
