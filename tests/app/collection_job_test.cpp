#include "app/collection_job.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/codepage.h"

namespace vendrake {
namespace {

// Plays the window: a clock that moves only when a wait is over, scripted
// random numbers and pages, and a log of what the job asked for.
class ScriptedHost : public CollectionJob::Host {
 public:
  ScriptedHost(std::deque<PageReport> pages, std::deque<double> randoms)
      : pages_(std::move(pages)), randoms_(std::move(randoms)) {}

  double now() override { return clock_; }
  double random() override {
    const double value = randoms_.empty() ? 0.5 : randoms_.front();
    if (!randoms_.empty()) randoms_.pop_front();
    return value;
  }
  void fetchPage(int page) override {
    fetches.push_back({page, clock_});
    pendingFetch_ = true;
  }
  void wakeAfter(double seconds) override { pendingWake_ = seconds; }
  void progress(const CollectionProgress& progress) override {
    captions.push_back(utf8FromText(collectionCaption(progress)));
  }
  void finished(const CollectionResult& result) override {
    this->result = result;
    endLine = utf8FromText(collectionEndLine(result));
  }

  // Runs the job until it ends; before each step, beforeStep may act (stop).
  void run(CollectionJob& job, const std::function<void(int step)>& beforeStep = {}) {
    for (int step = 0; job.running() && step < 10000; ++step) {
      if (beforeStep) beforeStep(step);
      if (!job.running()) break;
      if (pendingFetch_) {
        pendingFetch_ = false;
        const PageReport report = pages_.empty() ? PageReport{} : pages_.front();
        if (!pages_.empty()) pages_.pop_front();
        job.pageFinished(report);
      } else if (pendingWake_) {
        clock_ += *pendingWake_;
        pendingWake_.reset();
        job.wake();
      }
    }
  }

  struct Fetch {
    int page;
    double at;
  };
  std::vector<Fetch> fetches;
  std::vector<std::string> captions;
  std::optional<CollectionResult> result;
  std::string endLine;
  bool pendingFetch_ = false;
  std::optional<double> pendingWake_;

 private:
  std::deque<PageReport> pages_;
  std::deque<double> randoms_;
  double clock_ = 0;
};

PageReport listed(int records, int page = 0) {
  return {PageOutcome::listed, page, records, 45, 20};
}
const PageReport kRefused{PageOutcome::refused};
const PageReport kPast{PageOutcome::pastLastPage, 0, 0, 45, 20};
const PageReport kFailed{PageOutcome::failed};

TEST(CollectionJobTest, PagesFollowAfterPausesAndRefusalsAfterGrowingWaitsToTheLastPage) {
  ScriptedHost host({listed(20), listed(20), kRefused, kRefused, listed(5), kPast},
                    {0.0, 0.75, 0.9999});
  CollectionJob job(host);
  job.start(7);
  host.run(job);

  // The first page at once; then 1.0 s, 2.5 s, the same page after 30 and
  // 60 s, and about 3 s: never two requests at once, nothing busy between.
  const std::vector<std::pair<int, double>> expected = {{7, 0},    {8, 1.0},  {9, 3.5},
                                                        {9, 33.5}, {9, 93.5}, {10, 96.4998}};
  ASSERT_EQ(host.fetches.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(host.fetches[i].page, expected[i].first);
    EXPECT_NEAR(host.fetches[i].at, expected[i].second, 1e-6);
  }
  ASSERT_TRUE(host.result);
  EXPECT_EQ(host.result->end, CollectionEnd::lastPage);
  EXPECT_EQ(host.result->pages, 3);
  EXPECT_EQ(host.result->records, 45);
  EXPECT_EQ(host.endLine, "\r\n【自动采集结束：已经采集到最后一页，共采集3页、45条评论。】");

  // The caption counts every wait down by whole seconds.
  const std::vector<std::string> firstCaptions(host.captions.begin(), host.captions.begin() + 7);
  EXPECT_EQ(firstCaptions, (std::vector<std::string>{
                               "自动采集：第7页 / 约?页，已采集0条",
                               "自动采集：第8页 / 约3页，已采集20条，1秒后继续",
                               "自动采集：第8页 / 约3页，已采集20条",
                               "自动采集：第9页 / 约3页，已采集40条，3秒后继续",
                               "自动采集：第9页 / 约3页，已采集40条，2秒后继续",
                               "自动采集：第9页 / 约3页，已采集40条，1秒后继续",
                               "自动采集：第9页 / 约3页，已采集40条",
                           }));
  int countdown = 0;
  for (const std::string& caption : host.captions) {
    if (caption.ends_with("，30秒后继续") || caption.ends_with("，1秒后继续")) ++countdown;
  }
  EXPECT_GE(countdown, 4);
}

// A start at page 1 on a save file collects the page after those the file
// holds; the collection goes on from there, never back to page 2.
TEST(CollectionJobTest, PagesFollowThePageAPageReportIsOf) {
  ScriptedHost host({listed(20, 9), kRefused, listed(5), kPast}, {});
  CollectionJob job(host);
  job.start(1);
  host.run(job);

  std::vector<int> pages;
  for (const ScriptedHost::Fetch& fetch : host.fetches) pages.push_back(fetch.page);
  EXPECT_EQ(pages, (std::vector<int>{1, 10, 10, 11}));
  ASSERT_TRUE(host.result);
  EXPECT_EQ(host.result->pages, 2);
  EXPECT_EQ(host.result->records, 25);
}

TEST(CollectionJobTest, RefusalsThatLastStopAfterTheFourthWaitAndFailuresAtOnce) {
  {
    ScriptedHost host({listed(3), kRefused, kRefused, kRefused, kRefused, kRefused}, {});
    CollectionJob job(host);
    job.start(1);
    host.run(job);
    ASSERT_EQ(host.fetches.size(), 6u);
    const double waits[] = {30, 60, 120, 240};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(host.fetches[i + 2].page, 2);
      EXPECT_NEAR(host.fetches[i + 2].at - host.fetches[i + 1].at, waits[i], 1e-6);
    }
    EXPECT_EQ(host.endLine,
              "\r\n【自动采集停止：第2页没有采到，已采集1页、3条评论。修正后按 F5 从第2页继续。】");
  }
  {
    // A page listed after refusals starts the waits from 30 s again.
    ScriptedHost host({kRefused, listed(1), kRefused, kFailed}, {0.0});
    CollectionJob job(host);
    job.start(4);
    host.run(job);
    ASSERT_EQ(host.fetches.size(), 4u);
    EXPECT_NEAR(host.fetches[3].at - host.fetches[2].at, 30, 1e-6);
    EXPECT_EQ(host.endLine,
              "\r\n【自动采集停止：第5页没有采到，已采集1页、1条评论。修正后按 F5 从第5页继续。】");
  }
}

TEST(CollectionJobTest, AStopEndsAPauseAtOnceAndAFetchOnceItsPageIsDone) {
  {
    ScriptedHost host({listed(20), listed(20), listed(20)}, {});
    CollectionJob job(host);
    job.start(1);
    // In the pause after the first page.
    host.run(job, [&](int) {
      if (host.pendingWake_) job.stop();
    });
    EXPECT_EQ(host.fetches.size(), 1u);
    EXPECT_EQ(host.endLine, "\r\n【自动采集已停止：已采集1页、20条评论。按 F5 继续。】");
    EXPECT_FALSE(job.running());
  }
  {
    ScriptedHost host({listed(20), listed(20), listed(20)}, {});
    CollectionJob job(host);
    job.start(1);
    job.stop();  // while page 1 is being fetched
    host.run(job);
    EXPECT_EQ(host.fetches.size(), 1u);
    EXPECT_EQ(host.endLine, "\r\n【自动采集已停止：已采集1页、20条评论。按 F5 继续。】");
    // Started again, it goes on from the next page.
    job.start(host.result->page);
    EXPECT_EQ(host.fetches.back().page, 2);
  }
}

}  // namespace
}  // namespace vendrake
