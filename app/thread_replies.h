#pragma once

// The replies a comment page does not show: a page holds each comment with at
// most a few of the replies under it, and the rest come from the thread's own
// pages, twenty at a time. Which threads need that, the request for one of
// their pages, reading it, and when a thread is whole. No toolkit here: the
// collection job paces the requests and the window shows the result.
//
//   for (const ThreadWant& want : threadsToFetch(page.records)) {
//     ThreadReplies thread(want, page.records);
//     while (!thread.complete()) {
//       ThreadPage reply = fetchThreadPage(threadReplyAddress(av, want.rootId,
//                                          thread.nextPage()), options, thread.nextPage());
//       ... reply.outcome: listed → thread.add(std::move(reply.list)) ...
//     }
//     appendThreadReplies(extra, want, thread.added(), nextNumber);
//   }

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "app/collection_job.h"
#include "app/comment_page.h"
#include "app/comment_record.h"
#include "runtime/text.h"
#include "web/web_request.h"

namespace vendrake {

// The replies one thread page asks for.
inline constexpr int kThreadPageSize = 20;

// A comment of a page whose thread holds more replies than the page shows.
struct ThreadWant {
  int number = 0;               // the comment's number in the page's listing
  std::int64_t rootId = 0;      // its rpid
  std::int64_t replyCount = 0;  // its rcount
};

// In listing order: every comment of the video itself among records whose
// rcount is larger than the replies records already hold for it.
std::vector<ThreadWant> threadsToFetch(std::span<const CommentRecord> records);

// The request for page (from 1) of the thread under rootId of video av.
Text threadReplyAddress(const Text& av, std::int64_t rootId, int page);

enum class ThreadPageOutcome {
  // Its records are read: hand them to ThreadReplies::add.
  listed,
  // Refused for now (a robot check, a limit, no reply): asked again after a
  // wait, as a comment page is.
  refused,
  // Anything else (deleted, another code, a reply that is not the list):
  // the thread is given up, with reason, and the collection goes on.
  skipped,
};

struct ThreadPage {
  ThreadPageOutcome outcome = ThreadPageOutcome::skipped;
  ReplyList list;
  // Why a skipped thread was given up. GBK.
  Text reason;
};

// The page as the reply tells it: statusCode is the reply's HTTP status (0:
// no reply), pageAsked the page the request carried.
ThreadPage readThreadPage(ByteArray&& body, int statusCode, int pageAsked);

// Sends the request and reads the reply, for a worker thread.
ThreadPage fetchThreadPage(const Text& address, WebRequestOptions options, int pageAsked);

// One thread's replies as its pages come in, each once (a reply that slides
// onto the next page while new ones arrive is not taken twice), without the
// ones the comment page already listed.
class ThreadReplies {
 public:
  ThreadReplies(const ThreadWant& want, std::span<const CommentRecord> pageRecords);

  const ThreadWant& want() const { return want_; }
  // The page to ask for next.
  int nextPage() const { return page_ + 1; }
  // Whether the replies the site counts are all in, or the last page brought
  // none that was not in already.
  bool complete() const { return complete_; }
  void add(ReplyList&& list);
  // The replies the comment page did not list, in the thread's order.
  const std::vector<CommentRecord>& added() const { return added_; }

 private:
  ThreadWant want_;
  int page_ = 0;
  bool complete_ = false;
  std::unordered_set<std::int64_t> listed_;
  std::unordered_set<std::int64_t> received_;
  std::vector<CommentRecord> added_;
};

// Loads the threads of a page's records, one request after another: before
// each request the pause between pages, in place of it after a refusal the
// growing waits; a thread refused past the last wait, deleted or answering
// otherwise is given up with its line and the others go on. The host waits,
// draws the random numbers and fetches; nothing here keeps time.
class ThreadHost {
 public:
  virtual ~ThreadHost() = default;
  // Uniform in [0, 1).
  virtual double random() = 0;
  // Returns after about seconds.
  virtual void wait(double seconds) = 0;
  virtual ThreadPage fetch(const ThreadWant& want, int page) = 0;
  // Thread (from 1) of threads is loading.
  virtual void progress(int thread, int threads) = 0;
};

struct PageThreads {
  // Every completed thread's added replies, in the listing's order.
  std::vector<CommentRecord> records;
  // The threads' part of the page's listing (withThreadListing), numbered
  // on after the page's own records.
  Text listing;
  int skipped = 0;
};

PageThreads collectPageThreads(std::span<const CommentRecord> pageRecords, ThreadHost& host);

// The blocks of a completed thread's added replies under the line
// "—— 第K条评论的其余N条回复 ——", numbered on from nextNumber, which moves on.
void appendThreadReplies(Text& listing, const ThreadWant& want,
                         std::span<const CommentRecord> added, int& nextNumber);

// The line of a thread given up: "【第K条评论的回复没有采全：<reason>】".
void appendThreadSkipped(Text& listing, const ThreadWant& want, const Text& reason);

// The reason for a thread refused beyond the last wait.
const Text& threadRefusedReason();

// The page's text with the threads' part set after its records and before
// its closing note.
Text withThreadListing(const Text& pageOutput, const Text& threads);

// The caption while threads load: "楼中楼：第k/m个评论的回复". GBK.
Text threadCaption(int thread, int threads);

}  // namespace vendrake
