/*
 * Tests for readCommentPage and decodeJsonEscapes, the code that turns a comment-list reply into a
 * listing, records and a verdict. The helper read passes a body, the page asked for, an HTTP
 * status and whether a login is present; fieldsOf turns the resulting records into UTF-8 tuples so
 * they compare with plain literals. Table rows check each verdict together with the listing text
 * after kHeading, the record count and whether paging advances. Other tests cover bodies cut by a
 * zero byte, pinned comments on page 1, escape decoding, and a comparison of every stored reply
 * with an independent simdjson walk.
 */
#include "app/comment_page.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/codepage.h"
#include "tests/app/wire_form.h"
#include "tests/support/fixtures.h"

namespace vendrake {
namespace {

// Every page's output starts with this heading, whatever the verdict, as the table test expects by
// prefixing it to each row's output.
const std::string kHeading = "B站评论搜索如下：\r\n";
// Closes a listed page: it follows the listed records, and also stands alone after the heading for
// a listed page that has no records.
const std::string kClosing = "\r\n【本页采集完毕，请自行保存继续采集！】";

// A record's fields in UTF-8, so that expectations read plainly.
using Fields = std::tuple<std::string, std::string, std::string, std::string>;

// Keeps the records' order and converts accountId, accountName, sex and message in that order, the
// same order the Fields literals use.
std::vector<Fields> fieldsOf(const CommentPage& page) {
  std::vector<Fields> fields;
  for (const CommentRecord& record : page.records) {
    fields.emplace_back(utf8FromText(record.accountId), utf8FromText(record.accountName),
                        utf8FromText(record.sex), utf8FromText(record.message));
  }
  return fields;
}

// readCommentPage takes the status before the page number, so this wrapper reorders them and
// defaults to a 200 reply without a login.
CommentPage read(const std::string& body, int pageAsked, int status = 200, bool withLogin = false) {
  return readCommentPage(ByteArray(body), status, pageAsked, withLogin);
}

// The message is spliced in raw, so it must hold no quote or backslash for the object to stay
// valid JSON; record("7", "hi") gives uname "u7", which listedOne expects as 账户名称:u7.
std::string record(const std::string& mid, const std::string& message) {
  return R"({"rpid":1,"member":{"mid":")" + mid + R"(","uname":"u)" + mid +
         R"(","sex":"男","sign":""},"content":{"message":")" + message +
         R"(","members":[]},"replies":null})";
}

TEST(CommentPageTest, TheReplysVerdictDecidesTheNoteAndThePage) {
  const std::string oneRecord = record("7", "hi");
  // Left open after page.num, so each row appends its own num, size, count and replies and closes
  // the object itself.
  const std::string pageOf = R"({"code":0,"message":"0","ttl":1,"data":{"page":{"num":)";
  struct Row {
    const char* what;
    std::string body;
    int pageAsked;
    int status;
    bool withLogin;
    PageVerdict verdict;
    std::string output;  // after the heading
    bool advances;
  };
  // Shared start of the page-2 not-served message; without a login the message goes on to suggest
  // logging in, with one it only asks to retry.
  const std::string notServed2 = "\r\n【本页采集失败：站点没有给出第2页的评论。";
  // The message for a comment-list reply that was cut or has bytes after its JSON.
  const std::string damaged = "\r\n【本页采集失败：服务器的回应不完整，请稍后重试！】";
  const Row rows[] = {
      {"blocked inside a 200", readFixture("refused-412.json"), 1, 200, false, PageVerdict::refused,
       "\r\n【本页采集失败：站点拒绝了请求（-412 请求被拦截），请稍后重试！】", false},
      {"pages past about 400", R"({"code":-400,"message":"pn out of bounds","ttl":1})", 401, 200,
       false, PageVerdict::refused,
       "\r\n【本页采集失败：站点拒绝了请求（-400 pn out of bounds），请稍后重试！】", false},
      {"page.num 0 and replies null", readFixture("not-served.json"), 2, 200, false,
       PageVerdict::notServed,
       notServed2 + "站点常常只向登录用户给出评论：请扫码登录（右键菜单“扫码登录…”或 "
                    "Ctrl+L），或用 --cookies 启动（见 README）。】",
       false},
      {"the same with a login", readFixture("not-served.json"), 2, 200, true,
       PageVerdict::notServed, notServed2 + "请稍后重试！】", false},
      {"page 1 handed for page 2", readFixture("hots-and-pinned.json"), 2, 200, false,
       PageVerdict::notServed,
       notServed2 + "站点常常只向登录用户给出评论：请扫码登录（右键菜单“扫码登录…”或 "
                    "Ctrl+L），或用 --cookies 启动（见 README）。】",
       false},
      {"past the last page", readFixture("last-page.json"), 3, 200, false,
       PageVerdict::pastLastPage, "\r\n【已经没有更多评论了：本视频共有40条评论。】", false},
      // The count reaches past the comments of the pages before: the last ones
      // were deleted or hidden, and the pages after may still hold some.
      {"an empty page inside the count", pageOf + R"(3,"size":20,"count":50},"replies":[]}})", 3,
       200, false, PageVerdict::listed, kClosing, true},
      {"a video without comments", pageOf + R"(1,"size":20,"count":0},"replies":null}})", 1, 200,
       false, PageVerdict::pastLastPage, "\r\n【已经没有更多评论了：本视频共有0条评论。】", false},
      {"no data.page", R"({"code":0,"message":"0","data":{"replies":[)" + oneRecord + "]}}", 5, 200,
       false, PageVerdict::notOfThisShape, "", true},
      {"not JSON", "<html>" + oneRecord + "</html>", 1, 200, false, PageVerdict::notOfThisShape, "",
       true},
      {"code not a number",
       R"({"code":"0","data":{"page":{"num":1,"size":1,"count":1},"replies":[)" + oneRecord + "]}}",
       1, 200, false, PageVerdict::notOfThisShape, "", true},
      // The comment list's reply cut or damaged on its way lists nothing of it.
      {"cut after its first record",
       pageOf + R"(1,"size":20,"count":2},"replies":[)" + oneRecord + "," +
           oneRecord.substr(0, oneRecord.size() / 2),
       1, 200, false, PageVerdict::requestFailed, damaged, false},
      {"more after the JSON",
       pageOf + R"(1,"size":20,"count":1},"replies":[)" + oneRecord + "]}}{}", 1, 200, false,
       PageVerdict::requestFailed, damaged, false},
      {"blanks around its first key, then cut",
       " \r\n{ \"code\" : 0," + pageOf.substr(9) + R"(1,"size":20,"count":1},"replies":[)" +
           oneRecord,
       1, 200, false, PageVerdict::requestFailed, damaged, false},
      {"any 2xx is a page", pageOf + R"(1,"size":20,"count":1},"replies":[)" + oneRecord + "]}}", 1,
       203, false, PageVerdict::listed, "", true},
      {"an error status", readFixture("refused-412.json"), 1, 412, false,
       PageVerdict::requestFailed, "\r\n【本页采集失败：服务器返回状态412，请稍后重试！】", false},
      {"no reply", "", 1, 0, false, PageVerdict::requestFailed,
       "\r\n【本页采集失败：没有收到服务器的回应，请检查网络后重试！】", false},
  };
  // The listing of record("7", "hi"): numbered from 1, with the space address built from the
  // account ID, then kClosing; a row whose output is empty expects exactly this.
  const std::string listedOne =
      "1、 \r\n账户ID:7\r\n账户名称:u7\r\n空间地址:https://space.bilibili.com/7\r\n性别:男\r\n"
      "评论内容:hi\r\n" +
      kClosing;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only the no-reply row has both an empty body and status 0; any other empty body means
    // readFixture returned nothing.
    ASSERT_FALSE(row.body.empty() && row.status != 0) << "missing fixture";
    const CommentPage page = read(row.body, row.pageAsked, row.status, row.withLogin);
    EXPECT_EQ(page.verdict, row.verdict);
    EXPECT_EQ(utf8FromText(page.output), kHeading + (row.output.empty() ? listedOne : row.output));
    // An empty row output stands for one listed record; each message row lists none.
    EXPECT_EQ(page.records.size(), row.output.empty() ? 1u : 0u);
    EXPECT_EQ(page.advances, row.advances);
  }
}

// The reply is read up to a zero byte: the comment list's reply then lies cut
// and is no page; any other body lists what stands before it.
TEST(CommentPageTest, ABodyCutByAZeroByteIsReadUpToIt) {
  const std::string records = record("1", "before") + "," + record("2", "after");
  const std::string reply =
      R"({"code":0,"message":"0","data":{"page":{"num":1,"size":20,"count":2},)"
      R"("replies":[)" +
      records + "]}}";
  const struct {
    std::string body;
    PageVerdict verdict;
    std::vector<Fields> listed;
  } rows[] = {
      {reply, PageVerdict::requestFailed, {}},
      {"<html>" + records + "</html>", PageVerdict::notOfThisShape, {{"1", "u1", "男", "before"}}},
  };
  for (const auto& row : rows) {
    // The first six characters, "{\"code" or "<html>", are enough to tell the two rows apart.
    SCOPED_TRACE(row.body.substr(0, 6));
    std::string cut = row.body;
    // Puts a zero byte just before the second record, so only the first record stands ahead of it.
    cut.insert(row.body.find(record("2", "after")), 1, '\0');
    // The unaltered body lists both records, so any loss below comes from the zero byte alone.
    EXPECT_EQ(read(row.body, 1).records.size(), 2u);
    const CommentPage page = read(cut, 1);
    EXPECT_EQ(page.verdict, row.verdict);
    EXPECT_EQ(fieldsOf(page), row.listed);
    // Paging advances exactly when something was listed: the cut reply lists nothing and stops,
    // while the HTML body keeps the record before the zero byte.
    EXPECT_EQ(page.advances, !row.listed.empty());
  }
}

TEST(CommentPageTest, ThePinnedCommentComesFirstOnPageOneAndHotCommentsNever) {
  const std::string body = readFixture("hots-and-pinned.json");
  ASSERT_FALSE(body.empty());
  const std::vector<Fields> replies = {{"201", "第一条", "男", "普通评论一"},
                                       {"202", "楼中楼", "女", "回复一"},
                                       {"203", "第二条", "保密", "普通评论二"}};
  // Page 1 expects the pinned comment and the reply nested under it, then the ordinary replies.
  std::vector<Fields> pageOne = {{"401", "UP主", "保密", "置顶评论"},
                                 {"402", "置顶回复", "男", "置顶下的回复"}};
  pageOne.insert(pageOne.end(), replies.begin(), replies.end());

  const CommentPage first = read(body, 1);
  EXPECT_EQ(first.verdict, PageVerdict::listed);
  EXPECT_EQ(fieldsOf(first), pageOne);
  // The fifth listed record is 203, so the listing's numbers count the two pinned records as well.
  EXPECT_NE(utf8FromText(first.output).find("5、 \r\n账户ID:203\r\n"), std::string::npos);

  std::string third = body;
  // Replaces the first occurrence of "num":1 so that the same body reads as a page-3 reply, on
  // which only the ordinary replies are listed.
  third.replace(third.find(R"("num":1)"), 7, R"("num":3)");
  const CommentPage page3 = read(third, 3);
  EXPECT_EQ(page3.verdict, PageVerdict::listed);
  EXPECT_EQ(fieldsOf(page3), replies);
  EXPECT_TRUE(page3.advances);
}

TEST(CommentPageTest, EscapesOfTheReplyAreDecodedInEveryField) {
  const CommentPage page = read(readFixture("escapes.json"), 1);
  EXPECT_EQ(page.verdict, PageVerdict::listed);
  EXPECT_EQ(fieldsOf(page),
            (std::vector<Fields>{{"1", "<b>名&", "保密", "第一行\r\n第二行\r\n第三行\t制表"},
                                 {"2", "b", "男", "引号\"斜杠\\ / ? 中文"},
                                 {"3", "c", "女", "孤?单"}}));
  // A decoded line break is one of the listing's own.
  EXPECT_NE(utf8FromText(page.output).find("评论内容:第一行\r\n第二行\r\n第三行\t制表\r\n2、"),
            std::string::npos);
}

TEST(CommentPageTest, DecodeJsonEscapesTable) {
  struct Row {
    const char* field;  // UTF-8, turned into GBK as the reply is
    const char* decoded;
  };
  const Row rows[] = {
      {R"(a\"b)", "a\"b"},
      {R"(a\\b)", "a\\b"},
      {R"(a\/b)", "a/b"},
      {R"(a\tb)", "a\tb"},
      {R"(a\bb\fc)", "a\bb\fc"},
      {R"(a\nb)", "a\r\nb"},
      {R"(a\r\nb)", "a\r\nb"},
      {R"(a\rb)", "a\r\nb"},
      {R"(\u003cp\u003e \u0026amp;)", "<p> &amp;"},
      {R"(\u4e2d\u4E2D)", "中中"},
      {R"(\u00e9)", "é"},
      // A pair is one character (GBK lacks it: one "?").
      {R"(x\ud83d\ude00y)", "x?y"},
      {R"(x\ud840\udc00y)", "x?y"},
      // Lone surrogates.
      {R"(x\ud83dy)", "x?y"},
      {R"(x\ude00y)", "x?y"},
      {R"(x\ud83d\u4e2d)", "x?中"},
      // Cut or unknown escapes stay as they are.
      {R"(x\u12)", R"(x\u12)"},
      {R"(x\u12zz)", R"(x\u12zz)"},
      {R"(x\q)", R"(x\q)"},
      {R"(x\)", R"(x\)"},
      {R"(x\u0000y)", R"(x\u0000y)"},
      {R"(\\n)", R"(\n)"},
      {"no escapes 中文", "no escapes 中文"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    EXPECT_EQ(utf8FromText(decodeJsonEscapes(gbk(row.field))), row.decoded);
  }
  // The second byte of a GBK character may be a backslash: 昞 is 95 5C.
  EXPECT_EQ(decodeJsonEscapes(gbk("昞n乗\"")), gbk("昞n乗\""));
  // A real escape right after such a character is still decoded.
  EXPECT_EQ(decodeJsonEscapes(gbk(R"(昞\n)")), gbk("昞\r\n"));
}

// Makes JSON-decoded text look as the listing shows it: each \r, \n or \r\n becomes one \r\n, so
// "a\rb\nc\r\nd" gives "a\r\nb\r\nc\r\nd"; the GBK round trip then turns characters GBK lacks into
// what utf8FromText gives back.
std::string asListed(std::string_view text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lines += text[i];
    }
  }
  return utf8FromText(gbk(lines));
}

// The comments of a JSON walk, each with its nested replies after it, fields
// as the JSON library decodes them and as GBK shows them.
void walkComment(simdjson::dom::element comment, std::vector<Fields>& out) {
  // An object without both a member and a content object is not a comment and is passed over
  // quietly; one with both must have all four string fields, or the test fails.
  simdjson::dom::object member;
  simdjson::dom::object content;
  if (comment["member"].get(member) == simdjson::SUCCESS &&
      comment["content"].get(content) == simdjson::SUCCESS) {
    std::string_view mid, uname, sex, message;
    ASSERT_EQ(member["mid"].get(mid), simdjson::SUCCESS);
    ASSERT_EQ(member["uname"].get(uname), simdjson::SUCCESS);
    ASSERT_EQ(member["sex"].get(sex), simdjson::SUCCESS);
    ASSERT_EQ(content["message"].get(message), simdjson::SUCCESS);
    out.emplace_back(asListed(mid), asListed(uname), asListed(sex), asListed(message));
  }
}

// Declared ahead because walkThread and walkReplies call each other.
void walkReplies(simdjson::dom::element replies, std::vector<Fields>& out);

// Depth first: a comment comes before its nested replies, and they come before the next sibling,
// which is the order the listing is expected to follow.
void walkThread(simdjson::dom::element comment, std::vector<Fields>& out) {
  walkComment(comment, out);
  simdjson::dom::element nested;
  if (comment["replies"].get(nested) == simdjson::SUCCESS) walkReplies(nested, out);
}

void walkReplies(simdjson::dom::element replies, std::vector<Fields>& out) {
  simdjson::dom::array array;
  // A replies value that is not an array, such as null, yields nothing.
  if (replies.get(array) != simdjson::SUCCESS) return;
  for (simdjson::dom::element comment : array) walkThread(comment, out);
}

// Every comment object anywhere, in document order.
void walkEverything(simdjson::dom::element value, std::vector<Fields>& out) {
  if (value.is_object()) {
    walkComment(value, out);
    for (auto [key, inner] : value.get_object()) walkEverything(inner, out);
  } else if (value.is_array()) {
    for (simdjson::dom::element inner : value.get_array()) walkEverything(inner, out);
  }
}

TEST(CommentPageTest, EveryRealReplyGivesTheRecordsOfAJsonWalk) {
  const std::filesystem::path shared = sharedFolder();
  std::vector<std::filesystem::path> bodies;
  // Both shared folders must be present; if either is missing the whole test is skipped and not
  // failed.
  for (const auto* folder : {"real-replies", "fixtures/replies"}) {
    if (!std::filesystem::is_directory(shared / folder)) {
      GTEST_SKIP() << "the real replies are not there: " << (shared / folder)
                   << " (set VENDRAKE_SHARED to the shared folder)";
    }
    for (const auto& entry : std::filesystem::directory_iterator(shared / folder)) {
      if (entry.path().extension() == ".json") bodies.push_back(entry.path());
    }
  }
  for (const char* own : {"mention-then-comment.json", "hots-and-pinned.json"}) {
    bodies.push_back(std::filesystem::path(VENDRAKE_FIXTURES) / own);
  }
  // Sorting gives a fixed order, so the scoped traces stay comparable between runs.
  std::sort(bodies.begin(), bodies.end());
  // The collected bodies must number at least 17, so a folder left nearly empty fails here.
  ASSERT_GE(bodies.size(), 17u);

  simdjson::dom::parser parser;
  std::size_t records = 0;
  for (const std::filesystem::path& path : bodies) {
    SCOPED_TRACE(path.filename().string());
    // Each file goes through wireForm, and the same bytes are used by simdjson and by
    // readCommentPage.
    const std::string wire = wireForm(readFile(path));
    ASSERT_FALSE(wire.empty());
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(wire).get(root), simdjson::SUCCESS);

    // A reply of this shape lists data.replies (after data.upper.top on
    // page 1); any other body every comment in it.
    std::vector<Fields> expected;
    std::int64_t code = -1;
    std::int64_t number = 0;
    // Shaped means an integer code and an integer data.page.num; anything else is expected to be
    // read as a body of no known shape.
    const bool shaped = root["code"].get(code) == simdjson::SUCCESS &&
                        root["data"]["page"]["num"].get(number) == simdjson::SUCCESS;
    if (shaped) {
      simdjson::dom::element pinned;
      // Pinned comments are expected only when the page number is 1 and data.upper.top is an
      // object.
      if (number == 1 && root["data"]["upper"]["top"].get(pinned) == simdjson::SUCCESS &&
          pinned.is_object()) {
        walkThread(pinned, expected);
      }
      simdjson::dom::element replies;
      if (root["data"]["replies"].get(replies) == simdjson::SUCCESS) walkReplies(replies, expected);
    } else {
      walkEverything(root, expected);
    }
    ASSERT_FALSE(expected.empty());

    // The page asked for equals the reply's own page number, so no shaped body counts as not
    // served.
    const CommentPage page = read(wire, shaped ? static_cast<int>(number) : 1);
    EXPECT_EQ(page.verdict, shaped ? PageVerdict::listed : PageVerdict::notOfThisShape);
    EXPECT_EQ(fieldsOf(page), expected);
    records += expected.size();
  }
  // Across all bodies the walk has to find at least 400 records.
  EXPECT_GE(records, 400u);
}

}  // namespace
}  // namespace vendrake
