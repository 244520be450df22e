/*
 * Drives a collection as a three-state machine (idle, fetching, waiting) that moves only when the
 * host calls it. Start and wake call fetch, which asks the host for a page. pageFinished then
 * chooses a pause, a retry wait after a refusal, or the end. A wait ends only when wake finds its
 * deadline reached. Progress goes to the host before each fetch and at each countdown step, and
 * finish reports the totals once. The caption and closing-line builders turn those structs into
 * GBK text.
 */
#include "app/collection_job.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/codepage.h"

namespace vendrake {
namespace {

// A clock read twice within this is the same moment.
constexpr double kSameMoment = 1e-6;

Text decimal(std::int64_t value) { return Text(std::to_string(value)); }

// Rounds up after taking off a microsecond, so 2.0000000001 s shows 2 while 2.3 s shows 3.
int wholeSecondsLeft(double seconds) { return static_cast<int>(std::ceil(seconds - kSameMoment)); }

}  // namespace

void CollectionJob::start(int firstPage) {
  if (running()) return;
  page_ = firstPage;
  pages_ = 0;
  records_ = 0;
  refusals_ = 0;
  stopAsked_ = false;
  fetch();
}

void CollectionJob::stop() {
  if (state_ == State::waiting) {
    finish(CollectionEnd::stopped);
  } else if (state_ == State::fetching) {
    // A fetch in progress is not interrupted; pageFinished sees stopAsked_ and finishes instead of
    // pausing or retrying.
    stopAsked_ = true;
  }
}

void CollectionJob::pageFinished(const PageReport& report) {
  if (state_ != State::fetching) return;
  if (report.page > 0) page_ = report.page;
  if (report.pageSize > 0 && report.commentCount >= 0) {
    // Ceiling division: 45 comments at 20 per page give (45 + 19) / 20 = 3 pages.
    pageCount_ = (report.commentCount + report.pageSize - 1) / report.pageSize;
  }
  switch (report.outcome) {
    case PageOutcome::listed:
      ++pages_;
      records_ += report.records;
      // Advanced before any stop, so the result names the next page to ask for.
      ++page_;
      refusals_ = 0;
      if (stopAsked_) return finish(CollectionEnd::stopped);
      return waitFor(pause(host_.random()));
    case PageOutcome::pastLastPage:
      return finish(CollectionEnd::lastPage);
    case PageOutcome::refused:
      if (stopAsked_) return finish(CollectionEnd::stopped);
      // refusals_ counts refusals in a row and resets on a listed page; after waits of 30, 60, 120
      // and 240 s, the fifth refusal in a row fails the job.
      if (refusals_ < static_cast<int>(std::size(kRefusalWaits))) {
        return waitFor(kRefusalWaits[refusals_++]);
      }
      return finish(CollectionEnd::failed);
    case PageOutcome::failed:
      return finish(CollectionEnd::failed);
  }
}

void CollectionJob::wake() {
  if (state_ != State::waiting) return;
  const double left = wakeAt_ - host_.now();
  // Woken before the deadline, as at each countdown step, it reports and reschedules instead of
  // fetching.
  if (left > kSameMoment) return scheduleWake();
  fetch();
}

void CollectionJob::fetch() {
  state_ = State::fetching;
  report(-1);
  host_.fetchPage(page_);
}

void CollectionJob::waitFor(double seconds) {
  state_ = State::waiting;
  wakeAt_ = host_.now() + seconds;
  scheduleWake();
}

// Wakes whenever the whole seconds shown would change, so the caption counts
// down, and at the end.
void CollectionJob::scheduleWake() {
  const double left = wakeAt_ - host_.now();
  const int shown = wholeSecondsLeft(left);
  report(shown);
  // Sleeps until the shown count drops by one: with 2.4 s left, shown is 3 and the wake comes 0.4
  // s later, when 2 s remain.
  host_.wakeAfter(std::max(left - (shown - 1), 0.0));
}

void CollectionJob::report(int secondsLeft) {
  host_.progress({page_, pageCount_, records_, secondsLeft});
}

void CollectionJob::finish(CollectionEnd end) {
  state_ = State::idle;
  // page_ is the page after the last listed one, or the page that failed or lay past the end.
  host_.finished({end, pages_, records_, page_});
}

Text collectionCaption(const CollectionProgress& progress) {
  static const Text head = gbk("自动采集：第");
  static const Text pageOf = gbk("页 / 约");
  static const Text pagesSoFar = gbk("页，已采集");
  static const Text records = gbk("条");
  static const Text waitHead = gbk("，");
  static const Text waitTail = gbk("秒后继续");
  // A page count of 0 is not yet known and shows as "?".
  Text caption = concatText(head, toText(progress.page), pageOf,
                            progress.pages > 0 ? decimal(progress.pages) : Text("?"), pagesSoFar,
                            decimal(progress.records), records);
  // secondsLeft is -1 while a page is fetched, so the countdown part appears only during a pause
  // or wait.
  if (progress.secondsLeft >= 0) {
    caption = concatText(caption, waitHead, toText(progress.secondsLeft), waitTail);
  }
  return caption;
}

Text collectionEndLine(const CollectionResult& result) {
  const Text pages = decimal(result.pages);
  const Text records = decimal(result.records);
  switch (result.end) {
    case CollectionEnd::lastPage:
      return concatText(gbk("\r\n【自动采集结束：已经采集到最后一页，共采集"), pages, gbk("页、"),
                        records, gbk("条评论。】"));
    case CollectionEnd::failed: {
      const Text page = toText(result.page);
      return concatText(concatText(gbk("\r\n【自动采集停止：第"), page, gbk("页没有采到，已采集"),
                                   pages, gbk("页、")),
                        records, gbk("条评论。修正后按 F5 从第"), page, gbk("页继续。】"));
    }
    case CollectionEnd::stopped:
      // stopped shares the line built after the switch.
      break;
  }
  return concatText(gbk("\r\n【自动采集已停止：已采集"), pages, gbk("页、"), records,
                    gbk("条评论。按 F5 继续。】"));
}

}  // namespace vendrake
