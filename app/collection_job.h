#pragma once

// Collecting a whole video: page after page, each as one press of the button
// collects it, with a pause of 1–3 s between pages, a growing wait after a
// refusal, and one closing result. No toolkit here: the host (the window, or
// a test) fetches the pages, keeps the time, draws the random numbers and
// wakes the job after the waits it asks for, by a timer and never by a loop.
//
//   CollectionJob job(host);
//   job.start(firstPage);            // host.fetchPage(firstPage) follows
//   job.pageFinished(report);        // from the host, once per fetched page
//   job.wake();                      // from the host, after host.wakeAfter(s)
//   job.stop();                      // the user's stop
//   // host.progress(...) along the way, host.finished(result) once at the end

#include <cstdint>

#include "runtime/text.h"

namespace vendrake {

// What one page came to.
enum class PageOutcome {
  // Listed and saved: the collection goes on with the next page.
  listed,
  // The page lies past the last one: every page has been collected.
  pastLastPage,
  // The site refused for now (a robot check, a limit, no reply): the same
  // page is asked for again after a wait.
  refused,
  // Anything else that lists nothing (not served, a save that failed, a
  // code that waiting does not cure): the collection stops at this page.
  failed,
};

struct PageReport {
  PageOutcome outcome = PageOutcome::failed;
  // The page this report is of, when it is not the page asked for: a
  // collection that starts at page 1 on a save file jumps to the page after
  // those the file holds (0: the page asked for).
  int page = 0;
  // Records the page listed, inline replies included.
  std::int64_t records = 0;
  // What the reply said of the whole video, when it said it: the comments
  // and the page size (0: not said).
  std::int64_t commentCount = 0;
  std::int64_t pageSize = 0;
};

struct CollectionProgress {
  int page = 0;              // the page being fetched, or fetched next
  std::int64_t pages = 0;    // about how many pages the video has (0: not known yet)
  std::int64_t records = 0;  // records listed so far
  int secondsLeft = -1;      // of the pause or wait; -1 while a page is being fetched
};

enum class CollectionEnd { lastPage, failed, stopped };

struct CollectionResult {
  CollectionEnd end = CollectionEnd::stopped;
  int pages = 0;             // pages listed
  std::int64_t records = 0;  // records they listed
  int page = 0;              // the page that failed, or would have come next
};

class CollectionJob {
 public:
  class Host {
   public:
    virtual ~Host() = default;
    // Seconds on a clock that only moves forward.
    virtual double now() = 0;
    // Uniform in [0, 1).
    virtual double random() = 0;
    // Fetches page as a press of the button does; pageFinished follows.
    virtual void fetchPage(int page) = 0;
    // wake() is to follow after about seconds.
    virtual void wakeAfter(double seconds) = 0;
    virtual void progress(const CollectionProgress& progress) = 0;
    virtual void finished(const CollectionResult& result) = 0;
  };

  // The pause between pages, in seconds; the waits after a refusal, in turn.
  static constexpr double kShortestPause = 1.0;
  static constexpr double kLongestPause = 3.0;
  static constexpr double kRefusalWaits[] = {30.0, 60.0, 120.0, 240.0};
  // The pause for a random number uniform in [0, 1).
  static constexpr double pause(double random) {
    return kShortestPause + (kLongestPause - kShortestPause) * random;
  }

  explicit CollectionJob(Host& host) : host_(host) {}

  bool running() const { return state_ != State::idle; }
  // Starts with firstPage; does nothing while running.
  void start(int firstPage);
  // Ends at once during a pause or wait, and once the page is done while one
  // is being fetched.
  void stop();
  void pageFinished(const PageReport& report);
  void wake();

 private:
  enum class State { idle, fetching, waiting };

  void fetch();
  void waitFor(double seconds);
  void scheduleWake();
  void report(int secondsLeft);
  void finish(CollectionEnd end);

  Host& host_;
  State state_ = State::idle;
  bool stopAsked_ = false;
  int page_ = 0;
  int pages_ = 0;
  std::int64_t records_ = 0;
  std::int64_t pageCount_ = 0;
  int refusals_ = 0;
  double wakeAt_ = 0;
};

// The window caption while a collection runs: "自动采集：第P页 / 约M页，已采集K条",
// followed by "，X秒后继续" during a pause or wait. GBK.
Text collectionCaption(const CollectionProgress& progress);

// The line that closes a collection, after the last page's listing (with
// its own line break before it). GBK.
Text collectionEndLine(const CollectionResult& result);

}  // namespace vendrake
