/*
 * Tests how a comment's thread replies are found, read and gathered. threadsToFetch picks the
 * comments whose thread has replies beyond those shown. readThreadPage turns a reply into a listed
 * page, a refusal or a skip with a reason. ThreadReplies adds each reply once across pages and
 * decides when a thread is whole, and the append functions number the added replies into the
 * page's listing. collectPageThreads drives a ThreadHost, played by ScriptedThreads with queued
 * bodies per root, a fixed random value and recorded waits.
 */
#include "app/thread_replies.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "runtime/codepage.h"
#include "tests/app/thread_fixtures.h"
#include "tests/app/wire_form.h"
#include "tests/support/fixtures.h"

namespace vendrake {
namespace {

// Comment ids of the records in order, -1 for a record without details, so a missing detail shows
// as its own value in comparisons.
std::vector<std::int64_t> ids(std::span<const CommentRecord> records) {
  std::vector<std::int64_t> out;
  for (const CommentRecord& record : records) {
    out.push_back(record.details ? record.details->commentId : -1);
  }
  return out;
}

// Reads a body as a status-200 thread page and fails the test unless it is listed; the list is
// returned either way.
ReplyList listOf(const std::string& body, int pageAsked = 1) {
  ThreadPage page = readThreadPage(ByteArray(body), 200, pageAsked);
  EXPECT_EQ(page.outcome, ThreadPageOutcome::listed);
  return page.list;
}

// A page of four comments: threads of 0, 2 (both shown), 3 (two shown) and
// 45 replies (three shown).
std::vector<CommentRecord> madeUpPage() {
  // Fields are rpid, root, parent, rcount and the replies shown inline; the list declares four
  // comments, page 1, twenty to a page.
  const std::vector<MadeUpReply> comments = {
      {1, 0, 0, 0},
      {2, 0, 0, 2, {{2001, 2, 2}, {2002, 2, 2001}}},
      {3, 0, 0, 3, {{3001, 3, 3}, {3002, 3, 3}}},
      {4, 0, 0, 45, {{4001, 4, 4}, {4002, 4, 4001}, {4003, 4, 4}}},
  };
  // Inline replies follow their comment in the records, giving the eleven ids checked below.
  std::optional<ReplyList> list = readReplyList(ByteArray(madeUpListJson(comments, 4, 1, 20)));
  EXPECT_TRUE(list);
  return list ? std::move(list->records) : std::vector<CommentRecord>{};
}

TEST(ThreadRepliesTest, OnlyThreadsWithRepliesBeyondTheShownOnesAreAskedFor) {
  const std::vector<CommentRecord> records = madeUpPage();
  ASSERT_EQ(ids(records),
            (std::vector<std::int64_t>{1, 2, 2001, 2002, 3, 3001, 3002, 4, 4001, 4002, 4003}));
  // Comment 1 has no replies and comment 2 shows both of its two, so neither is wanted. Comment 3
  // shows two of three and comment 4 three of 45. number is the comment's place among the records
  // counted from 1: after inline replies, comment 3 is fifth and comment 4 eighth.
  const std::vector<ThreadWant> wants = threadsToFetch(records);
  ASSERT_EQ(wants.size(), 2u);
  EXPECT_EQ(wants[0].number, 5);
  EXPECT_EQ(wants[0].rootId, 3);
  EXPECT_EQ(wants[1].number, 8);
  EXPECT_EQ(wants[1].rootId, 4);
  EXPECT_EQ(wants[1].replyCount, 45);

  // The address takes the video number, the root and the page asked, with twenty replies a page.
  EXPECT_EQ(utf8FromText(threadReplyAddress(Text("170001"), 4, 3)),
            "https://api.bilibili.com/x/v2/reply/reply?type=1&oid=170001&root=4&pn=3&ps=20");
}

TEST(ThreadRepliesTest, ThreadPagesAreReadAsCommentPagesAndTheirFailuresSkipOrWait) {
  // Page 1 of root 4's 45 replies: rpids 4001 to 4020, even ones answering the reply before, odd
  // ones answering the root.
  const std::string page = madeUpThreadPage(4, 45, 1);
  const ReplyList list = listOf(page);
  // data.root, the thread's first comment, stands before the replies and is
  // not one of them.
  ASSERT_EQ(list.records.size(), 20u);
  EXPECT_EQ(list.records[0].details->commentId, 4001);
  // 4002 is even, so its parent is 4001.
  EXPECT_EQ(list.records[1].details->parentId, 4001);
  EXPECT_EQ(list.records[0].details->rootId, 4);
  EXPECT_EQ(utf8FromText(list.records[0].accountName), "用户4001");
  // count is the thread's total from data.page, 45, not the twenty records on this page.
  EXPECT_EQ(list.count, 45);

  // Refused cases carry no reason: no reply, HTTP 412 or 429, or codes -412 and -352. Skipped
  // cases carry the text written into the listing. Every failed read leaves the list empty.
  const struct {
    const char* name;
    std::string body;
    int status;
    int pageAsked;
    ThreadPageOutcome outcome;
    const char* reason;
  } cases[] = {
      {"no reply", "", 0, 1, ThreadPageOutcome::refused, ""},
      {"HTTP 412", "", 412, 1, ThreadPageOutcome::refused, ""},
      {"HTTP 429", "", 429, 1, ThreadPageOutcome::refused, ""},
      {"robot check", R"({"code":-412,"message":"请求被拦截"})", 200, 1, ThreadPageOutcome::refused,
       ""},
      {"risk control", R"({"code":-352,"message":"风控校验失败"})", 200, 1,
       ThreadPageOutcome::refused, ""},
      {"HTTP 500", page, 500, 1, ThreadPageOutcome::skipped, "服务器返回状态500"},
      {"deleted", R"({"code":-404,"message":"啥都木有"})", 200, 1, ThreadPageOutcome::skipped,
       "评论已被删除（-404）"},
      {"another code", R"({"code":12022,"message":"已经被删除了"})", 200, 1,
       ThreadPageOutcome::skipped, "站点拒绝了请求（12022 已经被删除了）"},
      {"cut", page.substr(0, page.size() / 2), 200, 1, ThreadPageOutcome::skipped,
       "服务器的回应不是回复列表"},
      {"not JSON", "<html>" + page + "</html>", 200, 1, ThreadPageOutcome::skipped,
       "服务器的回应不是回复列表"},
      {"another page", page, 200, 2, ThreadPageOutcome::skipped, "站点没有给出第2页回复"},
  };
  // The last case is a whole page 1 read as page 2: a page whose number differs from the one asked
  // is skipped, not taken.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ThreadPage read = readThreadPage(ByteArray(c.body), c.status, c.pageAsked);
    EXPECT_EQ(read.outcome, c.outcome);
    EXPECT_EQ(utf8FromText(read.reason), c.reason);
    EXPECT_TRUE(read.list.records.empty());
  }
}

TEST(ThreadRepliesTest, RealThreadPageListsItsRepliesWithoutTheRootComment) {
  const std::filesystem::path path =
      sharedFolder() / "real-replies" / "sisyi-doc-2022-replyreply.json";
  // The test is skipped when the saved reply file is absent or empty.
  const std::string saved = readFile(path);
  if (saved.empty()) GTEST_SKIP() << "the real thread reply is not there: " << path;
  const std::string body = wireForm(saved);

  // simdjson walks the same body independently of readThreadPage, giving the expected ids, root
  // rpid and count.
  simdjson::dom::parser parser;
  simdjson::dom::element root = parser.parse(body);
  std::vector<std::int64_t> walked;
  for (simdjson::dom::element reply : root["data"]["replies"].get_array()) {
    walked.push_back(reply["rpid"].get_int64());
  }
  const std::int64_t rootId = root["data"]["root"]["rpid"].get_int64();
  const std::int64_t count = root["data"]["page"]["count"].get_int64();

  const ReplyList list = listOf(body);
  EXPECT_EQ(ids(list.records), walked);
  EXPECT_EQ(list.count, count);
  // Every listed reply must point at data.root's rpid and keep an account id.
  for (const CommentRecord& record : list.records) {
    EXPECT_EQ(record.details->rootId, rootId);
    EXPECT_FALSE(record.accountId.empty());
  }
}

TEST(ThreadRepliesTest, AThreadIsWholeWhenItsCountIsInOrAPageBringsNothingNew) {
  const std::vector<CommentRecord> records = madeUpPage();
  // The second want is comment 4, whose 4001 to 4003 are already shown, so 4004 to 4045 are the 42
  // to be added.
  const ThreadWant want = threadsToFetch(records)[1];
  std::vector<std::int64_t> rest;
  for (std::int64_t i = 4; i <= 45; ++i) rest.push_back(4000 + i);

  // 45 replies over three pages (the last short), three of them shown on the
  // comment page: the other 42 are added, each once.
  ThreadReplies thread(want, records);
  // nextPage counts up from 1 as pages are added; the thread becomes complete only when the third
  // page brings the count in.
  for (int page = 1; page <= 3; ++page) {
    ASSERT_FALSE(thread.complete()) << page;
    ASSERT_EQ(thread.nextPage(), page);
    thread.add(listOf(madeUpThreadPage(4, 45, page), page));
  }
  EXPECT_TRUE(thread.complete());
  EXPECT_EQ(ids(thread.added()), rest);

  // New replies arriving meanwhile push the end of page 1 onto page 2: the
  // repeated ones are not added again.
  ThreadReplies shifted(want, records);
  shifted.add(listOf(madeUpThreadPage(4, 45, 1)));
  ReplyList second = listOf(madeUpThreadPage(4, 45, 2), 2);
  ReplyList again = listOf(madeUpThreadPage(4, 45, 1));
  // The last five replies of page 1 are put in front of page 2, as when new replies push them
  // down; being known already, they are not added again.
  second.records.insert(second.records.begin(), again.records.end() - 5, again.records.end());
  shifted.add(std::move(second));
  shifted.add(listOf(madeUpThreadPage(4, 45, 3), 3));
  EXPECT_TRUE(shifted.complete());
  EXPECT_EQ(ids(shifted.added()), rest);

  // A count that never fills: an empty page, or one that brings only
  // replies already in, ends the thread.
  const struct {
    const char* name;
    std::string secondPage;
  } endings[] = {
      {"empty page", madeUpListJson({}, 99, 2, 20)},
      {"nothing new", madeUpListJson({{4001, 4, 4}, {4010, 4, 4}}, 99, 2, 20)},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    ThreadReplies lying(want, records);
    ReplyList first = listOf(madeUpThreadPage(4, 45, 1));
    // A count of 99 can never be reached, so only the ending rule can complete the thread. Page 1
    // brings 4001 to 4020, of which 4004 to 4020 are new: the 17 checked below.
    first.count = 99;
    lying.add(std::move(first));
    ASSERT_FALSE(lying.complete());
    // Neither second page adds anything: one is empty, the other holds only 4001 and 4010, both
    // already in.
    lying.add(listOf(ending.secondPage, 2));
    EXPECT_TRUE(lying.complete());
    EXPECT_EQ(lying.added().size(), 17u);
  }
}

TEST(ThreadRepliesTest, ThreadsAreListedAfterThePageRecordsAndBeforeItsClosingNote) {
  const std::vector<CommentRecord> records = madeUpPage();
  const std::vector<ThreadWant> wants = threadsToFetch(records);
  ThreadReplies thread(wants[0], records);
  // Thread 3 lists 3001 and 3002, both shown, and 3003, so one reply is added and the count of 3
  // is met by this one page.
  thread.add(listOf(madeUpListJson({{3001, 3, 3}, {3002, 3, 3}, {3003, 3, 3002}}, 3, 1, 20)));
  ASSERT_TRUE(thread.complete());

  Text extra;
  // Added replies are numbered after the page's eleven records, so 3003 gets 12 and next ends at
  // 13.
  int next = static_cast<int>(records.size()) + 1;
  appendThreadReplies(extra, wants[0], thread.added(), next);
  // Comment 4 gets a note that its replies are incomplete, with the given reason, in place of a
  // listing.
  appendThreadSkipped(extra, wants[1], gbk("评论已被删除（-404）"));
  EXPECT_EQ(next, 13);

  CommentPage page =
      readCommentPage(ByteArray(madeUpListJson({{1, 0, 0, 0}}, 1, 1, 20)), 200, 1, false);
  // The listing goes after the page's own records and before its closing note, as the expected
  // text shows.
  const std::string shown = utf8FromText(withThreadListing(page.output, extra));
  EXPECT_EQ(
      shown.substr(shown.find("评论内容:消息1\r\n") + 22),
      "\r\n—— 第5条评论的其余1条回复 ——\r\n"
      "12、 \r\n账户ID:93003\r\n账户名称:用户3003\r\n空间地址:https://space.bilibili.com/93003\r\n"
      "性别:保密\r\n评论内容:消息3003\r\n"
      "\r\n【第8条评论的回复没有采全：评论已被删除（-404）】\r\n"
      "\r\n【本页采集完毕，请自行保存继续采集！】");
  EXPECT_EQ(utf8FromText(threadCaption(2, 5)), "楼中楼：第2/5个评论的回复");
}

}  // namespace
}  // namespace vendrake

namespace vendrake {
namespace {

// Plays the site for a page's threads: thread pages by root and page, each
// root's replies answered in turn (a string that is not a page is a code).
class ScriptedThreads : public ThreadHost {
 public:
  // Bodies queued per root and answered front first; a root with nothing left is answered with an
  // empty body.
  std::map<std::int64_t, std::deque<std::string>> answers;
  std::vector<double> waits;
  std::vector<std::string> log;

  // A fixed random value makes every paced wait exact.
  double random() override { return 0.5; }
  void wait(double seconds) override { waits.push_back(seconds); }
  // Every fetch is logged as root/page and read with status 200, so refusals here come only from
  // the body's code.
  ThreadPage fetch(const ThreadWant& want, int page) override {
    log.push_back(std::to_string(want.rootId) + "/" + std::to_string(page));
    std::deque<std::string>& queue = answers[want.rootId];
    std::string body = queue.empty() ? std::string() : queue.front();
    if (!queue.empty()) queue.pop_front();
    return readThreadPage(ByteArray(body), 200, page);
  }
  void progress(int thread, int threads) override {
    log.push_back(utf8FromText(threadCaption(thread, threads)));
  }
};

TEST(ThreadRepliesTest, APageThreadsLoadPacedAndASkippedThreadLeavesTheOthers) {
  const std::vector<MadeUpReply> comments = {
      {1, 0, 0, 0},
      {2, 0, 0, 2, {{2001, 2, 2}, {2002, 2, 2001}}},
      {3, 0, 0, 3, {{3001, 3, 3}, {3002, 3, 3}}},
      {4, 0, 0, 45, {{4001, 4, 4}, {4002, 4, 4001}, {4003, 4, 4}}},
      {5, 0, 0, 4},
      {6, 0, 0, 5},
  };
  // Six comments: 3 and 4 as before, 5 with four replies and 6 with five, none of them shown, so
  // four threads are wanted.
  const std::vector<CommentRecord> records =
      readReplyList(ByteArray(madeUpListJson(comments, 6, 1, 20)))->records;
  const std::string refused = R"({"code":-412,"message":"请求被拦截"})";
  ScriptedThreads host;
  host.answers[3] = {madeUpThreadPage(3, 3, 1)};
  host.answers[4] = {madeUpThreadPage(4, 45, 1), madeUpThreadPage(4, 45, 2),
                     madeUpThreadPage(4, 45, 3)};
  host.answers[5] = {R"({"code":-404,"message":"啥都木有"})"};
  // Root 6 is refused once, then answered, so its page 1 is asked twice in the log.
  host.answers[6] = {refused, madeUpThreadPage(6, 5, 1)};

  const PageThreads threads = collectPageThreads(records, host);
  EXPECT_EQ(host.log, (std::vector<std::string>{"楼中楼：第1/4个评论的回复", "3/1",
                                                "楼中楼：第2/4个评论的回复", "4/1", "4/2", "4/3",
                                                "楼中楼：第3/4个评论的回复", "5/1",
                                                "楼中楼：第4/4个评论的回复", "6/1", "6/1"}));
  // One wait comes before each of the seven requests: 2 seconds each time, except 30 before the
  // retry after the refusal.
  EXPECT_EQ(host.waits, (std::vector<double>{2, 2, 2, 2, 2, 2, 30}));
  std::vector<std::int64_t> expected = {3003};
  for (std::int64_t i = 4; i <= 45; ++i) expected.push_back(4000 + i);
  for (std::int64_t i = 1; i <= 5; ++i) expected.push_back(6000 + i);
  EXPECT_EQ(ids(threads.records), expected);
  // Only root 5, answered with code -404, counts as skipped; root 6, refused once, is still
  // gathered whole.
  EXPECT_EQ(threads.skipped, 1);
  const std::string listing = utf8FromText(threads.listing);
  // The page holds 13 records, so added replies are numbered from 14. 3003 is 14, comment 4's 42
  // replies take 15 to 56, and comment 6's five start at 57.
  for (const char* line :
       {"—— 第5条评论的其余1条回复 ——\r\n14、 ", "—— 第8条评论的其余42条回复 ——\r\n15、 ",
        "【第12条评论的回复没有采全：评论已被删除（-404）】",
        "—— 第13条评论的其余5条回复 ——\r\n57、 "}) {
    EXPECT_NE(listing.find(line), std::string::npos) << line;
  }

  // Refused past the last wait: the thread is given up after the same waits
  // as a page (each replacing the pause).
  ScriptedThreads stubborn;
  stubborn.answers[3] = {refused, refused, refused, refused, refused};
  // The span starts at comment 3 with its two shown replies, so comment 3 is the only thread and
  // the first record.
  const PageThreads given = collectPageThreads(std::span(records).subspan(4, 3), stubborn);
  // Five requests, all refused: the usual 2 before the first, then 30 doubling to 240; after the
  // last refusal the thread is given up.
  EXPECT_EQ(stubborn.waits, (std::vector<double>{2, 30, 60, 120, 240}));
  EXPECT_EQ(utf8FromText(given.listing), "\r\n【第1条评论的回复没有采全：站点多次拒绝了请求】\r\n");
}

}  // namespace
}  // namespace vendrake
