/*
 * Decides which comments of a page need their threads loaded, then builds and reads the requests
 * for thread pages. collectPageThreads asks the host for one page after another and feeds each
 * listed page to a ThreadReplies, which drops replies already seen or already shown on the comment
 * page. Each finished thread adds a headed block to the listing, numbered on from the page's
 * records. Each thread given up adds one line with its reason.
 */
#include "app/thread_replies.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "app/site.h"
#include "runtime/codepage.h"

namespace vendrake {
namespace {

Text decimal(std::int64_t value) { return Text(std::to_string(value)); }

ThreadPage skipped(Text reason) {
  ThreadPage page;
  page.reason = std::move(reason);
  return page;
}

ThreadPage refused() {
  ThreadPage page;
  page.outcome = ThreadPageOutcome::refused;
  return page;
}

// The codes and statuses by which the site says "not now": waiting cures
// them.
bool isRefusalCode(std::int64_t code) { return code == -412 || code == -352; }
// Status 0 means no reply at all, so it is retried like a refusal rather than given up.
bool isRefusalStatus(int status) { return status == 0 || status == 412 || status == 429; }

}  // namespace

std::vector<ThreadWant> threadsToFetch(std::span<const CommentRecord> records) {
  // Counts, per top-level comment, the replies the page already carries under it.
  std::unordered_map<std::int64_t, std::int64_t> shown;
  for (const CommentRecord& record : records) {
    if (record.details && record.details->rootId != 0) ++shown[record.details->rootId];
  }
  std::vector<ThreadWant> wants;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::optional<CommentDetails>& details = records[i].details;
    if (!details || details->rootId != 0 || details->commentId == 0) continue;
    const auto held = shown.find(details->commentId);
    // Example: a comment with rcount 5 and three of its replies on the page gives 5 > 3, so it is
    // wanted. With all five shown, it is not.
    if (details->replyCount > (held == shown.end() ? 0 : held->second)) {
      // number is the comment's 1-based place among all records, replies included.
      wants.push_back({static_cast<int>(i + 1), details->commentId, details->replyCount});
    }
  }
  return wants;
}

Text threadReplyAddress(const Text& av, std::int64_t rootId, int page) {
  static const Text head = concatText(Text("https://"), Text(kCommentApiHost),
                                      Text(kCommentApiPath), Text("/reply?type=1&oid="));
  return concatText(head, av, Text("&root="), decimal(rootId), Text("&pn="), toText(page),
                    Text("&ps="), toText(kThreadPageSize));
}

ThreadPage readThreadPage(ByteArray&& body, int statusCode, int pageAsked) {
  // Refusal statuses are checked before the 2xx test, since 412 and 429 would otherwise be skipped
  // as errors.
  if (isRefusalStatus(statusCode)) return refused();
  if (statusCode < 200 || statusCode > 299) {
    return skipped(concatText(gbk("服务器返回状态"), toText(statusCode)));
  }
  std::optional<ReplyList> list = readReplyList(std::move(body));
  if (!list) return skipped(gbk("服务器的回应不是回复列表"));
  if (isRefusalCode(list->code)) return refused();
  if (list->code == -404) return skipped(gbk("评论已被删除（-404）"));
  if (list->code != 0) {
    return skipped(concatText(gbk("站点拒绝了请求（"), decimal(list->code), Text(" "),
                              gbk(list->message), gbk("）")));
  }
  // A list for another page than the one asked for is not taken, and the thread is given up.
  if (list->pageNumber != pageAsked) {
    return skipped(concatText(gbk("站点没有给出第"), toText(pageAsked), gbk("页回复")));
  }
  ThreadPage page;
  page.outcome = ThreadPageOutcome::listed;
  page.list = std::move(*list);
  return page;
}

ThreadPage fetchThreadPage(const Text& address, WebRequestOptions options, int pageAsked) {
  // Starts at 0, so a request that reports no status reads as no reply and is treated as a
  // refusal.
  int statusCode = 0;
  options.statusCode = &statusCode;
  ByteArray body = webRequest(address, options);
  return readThreadPage(std::move(body), statusCode, pageAsked);
}

ThreadReplies::ThreadReplies(const ThreadWant& want, std::span<const CommentRecord> pageRecords)
    : want_(want) {
  for (const CommentRecord& record : pageRecords) {
    // Every page record's id goes in, the root comment's included.
    if (record.details) listed_.insert(record.details->commentId);
  }
}

void ThreadReplies::add(ReplyList&& list) {
  // The page count moves on even when the list brings nothing new, so nextPage names the following
  // page.
  ++page_;
  bool anyNew = false;
  for (CommentRecord& record : list.records) {
    // A record the JSON reader found no object for has no identity to
    // compare: it is kept.
    if (record.details) {
      const std::int64_t id = record.details->commentId;
      // A reply already received on an earlier page is skipped and does not make this page new.
      if (!received_.insert(id).second) continue;
      anyNew = true;
      // Replies already on the comment page count toward the site's total but stay out of added_.
      if (listed_.contains(id)) continue;
    } else {
      anyNew = true;
    }
    added_.push_back(std::move(record));
  }
  const auto inCount = static_cast<std::int64_t>(received_.size());
  // Example: a thread counted 45 completes after its third page, once 45 distinct ids are in. A
  // page of only repeats, or an empty page, ends it early.
  complete_ = !anyNew || inCount >= list.count;
}

PageThreads collectPageThreads(std::span<const CommentRecord> pageRecords, ThreadHost& host) {
  PageThreads result;
  const std::vector<ThreadWant> wants = threadsToFetch(pageRecords);
  // Thread replies are numbered after the page's own records, so a page of 20 records numbers them
  // from 21.
  int nextNumber = static_cast<int>(pageRecords.size()) + 1;
  for (std::size_t i = 0; i < wants.size(); ++i) {
    host.progress(static_cast<int>(i + 1), static_cast<int>(wants.size()));
    ThreadReplies thread(wants[i], pageRecords);
    std::size_t refusals = 0;
    Text reason;
    while (!thread.complete() && reason.empty()) {
      // After k refusals in a row, the k-th refusal wait replaces the random pause. A listed page
      // resets the count.
      host.wait(refusals == 0 ? CollectionJob::pause(host.random())
                              : CollectionJob::kRefusalWaits[refusals - 1]);
      ThreadPage page = host.fetch(wants[i], thread.nextPage());
      switch (page.outcome) {
        case ThreadPageOutcome::listed:
          refusals = 0;
          thread.add(std::move(page.list));
          break;
        case ThreadPageOutcome::refused:
          // With N refusal waits, the (N+1)th refusal in a row gives the thread up.
          if (++refusals > std::size(CollectionJob::kRefusalWaits)) reason = threadRefusedReason();
          break;
        case ThreadPageOutcome::skipped:
          reason = std::move(page.reason);
          break;
      }
    }
    // A thread given up contributes only its reason line: neither its partial replies nor their
    // numbers reach the result.
    if (!reason.empty()) {
      appendThreadSkipped(result.listing, wants[i], reason);
      ++result.skipped;
      continue;
    }
    appendThreadReplies(result.listing, wants[i], thread.added(), nextNumber);
    for (const CommentRecord& record : thread.added()) result.records.push_back(record);
  }
  return result;
}

void appendThreadReplies(Text& listing, const ThreadWant& want,
                         std::span<const CommentRecord> added, int& nextNumber) {
  listing += concatText(gbk("\r\n—— 第"), toText(want.number), gbk("条评论的其余"),
                        decimal(static_cast<std::int64_t>(added.size())), gbk("条回复 ——\r\n"));
  for (const CommentRecord& record : added) appendCommentBlock(listing, record, nextNumber++);
}

void appendThreadSkipped(Text& listing, const ThreadWant& want, const Text& reason) {
  listing += concatText(gbk("\r\n【第"), toText(want.number), gbk("条评论的回复没有采全："), reason,
                        gbk("】\r\n"));
}

const Text& threadRefusedReason() {
  static const Text text = gbk("站点多次拒绝了请求");
  return text;
}

Text withThreadListing(const Text& pageOutput, const Text& threads) {
  const std::string_view page = pageOutput.view();
  const std::string_view note = pageClosingNote().view();
  // When the page does not end with the closing note, the threads' part is simply appended.
  if (!page.ends_with(note)) return concatText(pageOutput, threads);
  return concatText(Text(page.substr(0, page.size() - note.size())), threads, pageClosingNote());
}

Text threadCaption(int thread, int threads) {
  return concatText(gbk("楼中楼：第"), toText(thread), Text("/"), toText(threads),
                    gbk("个评论的回复"));
}

}  // namespace vendrake
