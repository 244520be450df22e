// Whole threads through the real window: F5 collects a stand-in video whose
// page holds threads of every kind, with the option on and a save file; the
// pauses come from an injected clock, the file is read back row by row.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/auto_collection.h"
#include "app/csv_file.h"
#include "app/main_window.h"
#include "app/page_saver.h"
#include "app/site.h"
#include "app/thread_option.h"
#include "app/widget_text.h"
#include "runtime/codepage.h"
#include "tests/app/thread_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/local_server_suite.h"
#include "web/request_object.h"

namespace vendrake {
namespace {

// Wraps a JSON body as a 200 reply declaring UTF-8 JSON.
std::string jsonReply(const std::string& body) {
  return httpReply(200, "OK", {"Content-Type: application/json; charset=utf-8"}, body);
}

// The rows of a CSV file of plain cells (no quotes), without its header.
std::vector<std::vector<std::string>> rowsOf(const std::string& file) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(readFile(file));
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    // Rows end in CRLF; getline drops only the \n, so the \r is removed here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::istringstream cellsIn(line);
    for (std::string cell; std::getline(cellsIn, cell, ',');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// Each test gets a temporary directory, and requests to the comment interface's host go to the
// shared local server, whose routes and requests are cleared first. TearDown restores the default
// routing.
class ThreadWindowTest : public LocalServerSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory_.isValid());
    server->clear();
    setRequestTestRouting({.connectTo = {std::string(kCommentApiHost) +
                                         ":443:127.0.0.1:" + std::to_string(server->port())},
                           .timeoutCapMs = 4000});
  }
  void TearDown() override { setRequestTestRouting({}); }

  QTemporaryDir directory_;
};

TEST_F(ThreadWindowTest, TheOptionIsOffByDefaultAndKeptBetweenRuns) {
  const std::string folder = directory_.filePath(QStringLiteral("config")).toStdString();
  {
    MainWindow window;
    EXPECT_FALSE(window.threadOption()->enabled());
    EXPECT_TRUE(window.threadOption()->action()->isCheckable());
    window.threadOption()->setSettingsFolder(folder);
    EXPECT_FALSE(window.threadOption()->enabled());
    // Triggering the checkable action turns the option on and stores it under the folder, which is
    // then checked to be private to the user.
    window.threadOption()->action()->trigger();
    EXPECT_TRUE(window.threadOption()->enabled());
    // The folder of the stored login stays the user's own.
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  // A new window reading the same folder sees the stored value. Turning it off there is stored as
  // well, as the third window shows.
  MainWindow again;
  again.threadOption()->setSettingsFolder(folder);
  EXPECT_TRUE(again.threadOption()->enabled());
  again.threadOption()->action()->trigger();
  MainWindow third;
  third.threadOption()->setSettingsFolder(folder);
  EXPECT_FALSE(third.threadOption()->enabled());
}

TEST_F(ThreadWindowTest, F5CollectsEveryReplyOnceInTheOrderPageThenItsThreads) {
  // Threads of 0, 2 (both shown), 3 (one missing), 45 (three shown), one
  // deleted and one refused once.
  const std::vector<MadeUpReply> comments = {
      {1, 0, 0, 0},
      {2, 0, 0, 2, {{2001, 2, 2}, {2002, 2, 2001}}},
      {3, 0, 0, 3, {{3001, 3, 3}, {3002, 3, 3001}}},
      {4, 0, 0, 45, {{4001, 4, 4}, {4002, 4, 4001}, {4003, 4, 4}}},
      {5, 0, 0, 4},
      {6, 0, 0, 5},
  };
  const std::string refused = R"({"code":-412,"message":"请求被拦截","ttl":1,"data":null})";
  const std::vector<std::string> threadReplies = {
      madeUpThreadPage(3, 3, 1),
      madeUpThreadPage(4, 45, 1),
      madeUpThreadPage(4, 45, 2),
      madeUpThreadPage(4, 45, 3),
      R"({"code":-404,"message":"啥都木有","ttl":1,"data":null})",
      refused,
      madeUpThreadPage(6, 5, 1)};

  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const std::string file = directory_.filePath(QStringLiteral("评论.csv")).toStdString();
  window.pageSaver()->setAppendFile(CsvFile(file));
  window.threadOption()->action()->trigger();

  // Each wait before a thread's request puts that request's reply in place.
  std::vector<double> threadWaits;
  window.threadOption()->setRandom([] { return 0.5; });
  // Wait n comes before thread request n and routes reply n, so the replies are served in the
  // order listed; waits past the list leave the last route.
  window.threadOption()->setWaiter([&](double seconds) {
    const std::size_t next = threadWaits.size();
    threadWaits.push_back(seconds);
    if (next < threadReplies.size())
      server->route("/x/v2/reply/reply", jsonReply(threadReplies[next]));
  });
  double clock = 0;
  std::vector<double> pageWaits;
  AutoCollection& collection = *window.autoCollection();
  collection.setClock([&] { return clock; });
  collection.setRandom([] { return 0.25; });
  std::string firstListing;
  // Page pauses run on a fake clock. Each pause routes an empty page 2, advances the clock and
  // wakes the collection from the event loop, so the next page ends the run.
  collection.setWaker([&](double seconds) {
    // The output box is read at the first pause, while it still shows page 1 with its threads.
    if (pageWaits.empty()) firstListing = utf8FromText(readProperty(window.outputBox()));
    pageWaits.push_back(seconds);
    server->route(kCommentApiPath, jsonReply(madeUpListJson({}, 6, 2, 20)));
    clock += seconds;
    QTimer::singleShot(0, &collection, [&] { collection.wake(); });
  });
  server->route(kCommentApiPath, jsonReply(madeUpListJson(comments, 6, 1, 20)));

  window.videoNumberBox()->setText(QStringLiteral("170001"));
  QTest::keyClick(&window, Qt::Key_F5);
  // The run is given up to 20 seconds to end.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !collection.running(); }, 20000));

  std::vector<std::string> asked;
  for (const ReceivedRequest& request : server->requests()) {
    const std::string& line = request.requestLine;
    // Keeps the request target, between the first and last space of the request line.
    asked.push_back(line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1));
  }
  const std::string thread = "/x/v2/reply/reply?type=1&oid=170001&root=";
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "/x/v2/reply?pn=1&type=1&oid=170001", thread + "3&pn=1&ps=20",
                       thread + "4&pn=1&ps=20", thread + "4&pn=2&ps=20", thread + "4&pn=3&ps=20",
                       thread + "5&pn=1&ps=20", thread + "6&pn=1&ps=20", thread + "6&pn=1&ps=20",
                       "/x/v2/reply?pn=2&type=1&oid=170001"}));
  // Seven thread requests, seven waits: 2 before each, except 30 before root 6's retry.
  EXPECT_EQ(threadWaits, (std::vector<double>{2, 2, 2, 2, 2, 2, 30}));
  // The pause after the page, counted down by whole seconds.
  EXPECT_EQ(pageWaits, (std::vector<double>{0.5, 1}));

  // Every comment and reply once, the page's first, then its threads'; a
  // reply names its thread and the comment it answers.
  std::vector<std::int64_t> expected = {1, 2,    2001, 2002, 3, 3001, 3002,
                                        4, 4001, 4002, 4003, 5, 6,    3003};
  for (std::int64_t i = 4; i <= 45; ++i) expected.push_back(4000 + i);
  for (std::int64_t i = 1; i <= 5; ++i) expected.push_back(6000 + i);
  std::vector<std::int64_t> saved;
  int number = 0;
  for (const std::vector<std::string>& row : rowsOf(file)) {
    ASSERT_GE(row.size(), 6u);
    // Columns are video, page, running number, comment id, root and parent. For these made-up
    // replies the root is the rpid divided by 1000. The parent is the previous rpid for even ids
    // and the root otherwise, as the inline lists and madeUpThreadPage build them.
    const std::int64_t id = std::stoll(row[3]);
    saved.push_back(id);
    SCOPED_TRACE(id);
    EXPECT_EQ(row[1], "1");
    EXPECT_EQ(row[2], std::to_string(++number));
    const std::int64_t root = id / 1000;
    const std::int64_t parent = id % 2 == 0 ? id - 1 : root;
    // The video's own comments, ids below 1000, leave both cells empty.
    EXPECT_EQ(row[4], id < 1000 ? "" : std::to_string(root));
    EXPECT_EQ(row[5], id < 1000 ? "" : std::to_string(parent));
  }
  EXPECT_EQ(saved, expected);

  const std::string& listing = firstListing;
  EXPECT_NE(listing.find("【第12条评论的回复没有采全：评论已被删除（-404）】"), std::string::npos);
  EXPECT_NE(listing.find("—— 第13条评论的其余5条回复 ——\r\n57、"), std::string::npos) << listing;
  // The end note counts one page and 61 comments: 13 from the page and 48 from its threads.
  EXPECT_NE(utf8FromText(readProperty(window.outputBox()))
                .find("【自动采集结束：已经采集到最后一页，共采集1页、61条评论。】"),
            std::string::npos);
}

}  // namespace
}  // namespace vendrake
