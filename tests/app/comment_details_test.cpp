/*
 * Tests that reading a comment page gives each listed record details equal to those an independent
 * simdjson walk takes from the same reply objects. The walk visits the pinned comment (page 1
 * only), then each entry of data.replies, each followed depth-first by its nested replies, so its
 * order must match the reader's record order one to one. PrintTo and operator== let EXPECT_EQ
 * compare whole CommentDetails and print every field on failure. A hand-written table then pins
 * escapes, emoji, the location prefix and member key order.
 */
#include "app/comment_details.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/comment_page.h"
#include "runtime/codepage.h"
#include "tests/app/wire_form.h"
#include "tests/support/fixtures.h"

namespace vendrake {

// Compared field by field, so a failure names the field.
void PrintTo(const CommentDetails& d, std::ostream* out) {
  *out << "{rpid " << d.commentId << ", root " << d.rootId << ", parent " << d.parentId
       << ", ctime " << d.time << ", like " << d.likes << ", rcount " << d.replyCount << ", mid "
       << d.accountId << ", uname " << d.accountName << ", sex " << d.sex << ", message "
       << d.message << ", location " << d.location << "}";
}

// Every field that PrintTo prints is compared; a field added to CommentDetails but not here would
// go unchecked.
bool operator==(const CommentDetails& a, const CommentDetails& b) {
  return a.commentId == b.commentId && a.rootId == b.rootId && a.parentId == b.parentId &&
         a.time == b.time && a.likes == b.likes && a.replyCount == b.replyCount &&
         a.accountId == b.accountId && a.accountName == b.accountName && a.sex == b.sex &&
         a.message == b.message && a.location == b.location;
}

namespace {

CommentPage read(const std::string& body, int pageAsked) {
  return readCommentPage(ByteArray(body), 200, pageAsked, false);
}

// A missing key or a non-integer value reads as 0, so an absent rpid, root or ctime is expected as
// 0 instead of failing the walk.
std::int64_t number(simdjson::dom::element object, const char* key) {
  std::int64_t value = 0;
  return object[key].get(value) == simdjson::SUCCESS ? value : 0;
}

// object: an element, or the result of looking one up (which may be missing).
std::string text(auto object, const char* key) {
  // When the lookup already failed (no content or reply_control object), get fails too and the
  // text is empty, so such records expect "".
  std::string_view value;
  return object[key].get(value) == simdjson::SUCCESS ? std::string(value) : std::string();
}

// The comments of data.replies (after data.upper.top on page 1), each
// followed by its inline replies, as a JSON walk reads them.
void walkThread(simdjson::dom::element comment, std::vector<CommentDetails>& out) {
  // Only objects with a member block become expected records, but the nested replies of one
  // without it are still walked below.
  simdjson::dom::element member;
  if (comment["member"].get(member) == simdjson::SUCCESS) {
    CommentDetails d;
    d.commentId = number(comment, "rpid");
    d.rootId = number(comment, "root");
    d.parentId = number(comment, "parent");
    d.time = number(comment, "ctime");
    d.likes = number(comment, "like");
    d.replyCount = number(comment, "rcount");
    d.accountId = text(member, "mid");
    d.accountName = text(member, "uname");
    d.sex = text(member, "sex");
    d.message = text(comment["content"], "message");
    d.location = text(comment["reply_control"], "location");
    // The reader's location is compared without this prefix; a location that lacks it, like "火星"
    // in the table, stays unchanged.
    const std::string prefix = "IP属地：";
    if (d.location.starts_with(prefix)) d.location.erase(0, prefix.size());
    out.push_back(d);
  }
  // A null or absent replies field fails the array get, so nothing nested is added.
  simdjson::dom::array nested;
  if (comment["replies"].get(nested) == simdjson::SUCCESS) {
    for (simdjson::dom::element inner : nested) walkThread(inner, out);
  }
}

// Counts lead bytes of the form 11110xxx, which open the four-byte UTF-8 sequences of code points
// above U+FFFF; the emoji in the table begins with 0xF0.
bool hasCharacterBeyondTheBmp(const std::string& utf8) {
  return std::any_of(utf8.begin(), utf8.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0xF8) == 0xF0; });
}

TEST(CommentDetailsTest, EveryRealRecordCarriesTheValuesOfAJsonWalkOfItsReplyObject) {
  const std::filesystem::path shared = sharedFolder();
  std::vector<std::filesystem::path> bodies;
  // If either folder is missing the whole test is skipped, not run on the two bundled fixtures
  // alone.
  for (const auto* folder : {"real-replies", "fixtures/replies"}) {
    if (!std::filesystem::is_directory(shared / folder)) {
      GTEST_SKIP() << "the real replies are not there: " << (shared / folder)
                   << " (set VENDRAKE_SHARED to the shared folder)";
    }
    for (const auto& entry : std::filesystem::directory_iterator(shared / folder)) {
      if (entry.path().extension() == ".json") bodies.push_back(entry.path());
    }
  }
  bodies.push_back(std::filesystem::path(VENDRAKE_FIXTURES) / "mention-then-comment.json");
  bodies.push_back(std::filesystem::path(VENDRAKE_FIXTURES) / "hots-and-pinned.json");
  // directory_iterator order is unspecified, so sorting makes the traced order of bodies the same
  // on every run.
  std::sort(bodies.begin(), bodies.end());

  simdjson::dom::parser parser;
  std::size_t withDetails = 0;
  std::size_t beyondTheBmp = 0;
  for (const std::filesystem::path& path : bodies) {
    SCOPED_TRACE(path.filename().string());
    // The walk and the reader both get the output of wireForm, so they see the same bytes.
    const std::string body = wireForm(readFile(path));
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(body).get(root), simdjson::SUCCESS);
    std::int64_t page = 0;
    std::int64_t code = 0;
    // A body is shaped only with an integer code and data.page.num; that number is then passed as
    // the page asked, so the reader is never handed a page other than the one asked for.
    const bool shaped = root["code"].get(code) == simdjson::SUCCESS &&
                        root["data"]["page"]["num"].get(page) == simdjson::SUCCESS;
    const CommentPage listed = read(body, shaped ? static_cast<int>(page) : 1);
    if (!shaped) {
      // Records found in no reply object of a comment list carry nothing more.
      for (const CommentRecord& record : listed.records) EXPECT_FALSE(record.details);
      continue;
    }
    std::vector<CommentDetails> expected;
    simdjson::dom::element pinned;
    // top can be null when nothing is pinned; is_object keeps such a page from expecting a pinned
    // record.
    if (page == 1 && root["data"]["upper"]["top"].get(pinned) == simdjson::SUCCESS &&
        pinned.is_object()) {
      walkThread(pinned, expected);
    }
    simdjson::dom::array replies;
    if (root["data"]["replies"].get(replies) == simdjson::SUCCESS) {
      for (simdjson::dom::element comment : replies) walkThread(comment, expected);
    }
    // Sizes are asserted first so the indexed loop never reads past either vector.
    ASSERT_EQ(listed.records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i + 1));
      const CommentRecord& record = listed.records[i];
      ASSERT_TRUE(record.details);
      EXPECT_EQ(*record.details, expected[i]);
      // The listing's record and its details are one comment.
      EXPECT_EQ(utf8FromText(record.accountId), record.details->accountId);
      ++withDetails;
      if (hasCharacterBeyondTheBmp(record.details->message)) ++beyondTheBmp;
    }
  }
  // Fails if all bodies together yield fewer than 300 records with details.
  EXPECT_GE(withDetails, 300u);
  // Emoji are kept, not turned into "?" as in the listing.
  EXPECT_GT(beyondTheBmp, 0u);
}

TEST(CommentDetailsTest, HandWrittenRepliesTable) {
  // Page 2 and no data.upper, so no pinned comment is expected before the replies.
  const std::string head = R"({"code":0,"data":{"page":{"num":2,"size":20,"count":90},"replies":[)";
  const std::string tail = "]}}";
  const struct {
    const char* what;
    std::string body;
    std::vector<std::int64_t> ids;  // 0: no details
    std::vector<std::string> messages;
    std::vector<std::string> locations;
  } rows[] = {
      {"escapes, emoji and a location with and without its prefix",
       head +
           R"({"rpid":7,"root":0,"parent":0,"ctime":1700000000,"like":3,"rcount":1,)"
           R"("member":{"mid":"11","uname":"A\"\u003c","sex":"男","sign":""},)"
           R"("content":{"message":"x\ud83d\ude00\n\"y\",z","members":[{"mid":"9","uname":"m","sex":"女","sign":""}]},)"
           R"("reply_control":{"location":"IP属地：上海"},"replies":[)"
           R"({"rpid":8,"root":7,"parent":7,"member":{"mid":"12","uname":"B","sex":"女","sign":""},)"
           R"("content":{"message":"b","members":[]},"reply_control":{"location":"火星"}}]})" +
           tail,
       {7, 8},
       {"x\xf0\x9f\x98\x80\n\"y\",z", "b"},
       {"上海", "火星"}},
      {"member key order the pattern does not follow: its match starts elsewhere",
       head +
           R"({"rpid":1,"member":{"uname":"u","mid":"1","sex":"男","sign":""},"content":{"message":"a","members":[]}},)"
           R"({"rpid":2,"member":{"mid":"2","uname":"v","sex":"男","sign":""},"content":{"message":"b","members":[]}})" +
           tail,
       {2},
       {"b"},
       {""}},
  };
  // In the second row the member with uname before mid yields no record, so only rpid 2 is listed,
  // with an empty location since it has no reply_control.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const CommentPage page = read(row.body, 2);
    ASSERT_EQ(page.records.size(), row.ids.size());
    for (std::size_t i = 0; i < row.ids.size(); ++i) {
      ASSERT_TRUE(page.records[i].details);
      EXPECT_EQ(page.records[i].details->commentId, row.ids[i]);
      EXPECT_EQ(page.records[i].details->message, row.messages[i]);
      EXPECT_EQ(page.records[i].details->location, row.locations[i]);
    }
  }
  const CommentPage first = read(rows[0].body, 2);
  EXPECT_EQ(first.records[0].details->time, 1700000000);
  EXPECT_EQ(first.records[0].details->accountName, "A\"<");
  EXPECT_EQ(first.records[1].details->rootId, 7);

  // Not the comment list's JSON (a proxy's page around it): the same
  // records, without details.
  const CommentPage cut = read("<pre>" + rows[0].body + "</pre>", 2);
  ASSERT_EQ(cut.verdict, PageVerdict::notOfThisShape);
  ASSERT_EQ(cut.records.size(), 2u);
  EXPECT_FALSE(cut.records[0].details);
}

}  // namespace
}  // namespace vendrake
