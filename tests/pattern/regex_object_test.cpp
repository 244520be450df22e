#include "pattern/regex_object.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "bench/reply_generator.h"
#include "pattern/pcre2_runner.h"
#include "runtime/codepage.h"
#include "runtime/object_system.h"
#include "tests/support/fixtures.h"
#include "tests/support/text_print.h"

namespace vendrake {

namespace {

const Text& commentPattern() {
  static const Text pattern(
      R"re("member":{"mid":"(.*?)","uname":"(.*?)","sex":"(.*?)",.*?":{"message":"(.*?)",)re");
  return pattern;
}

// The same four groups anchored on any "mid" key, which also starts at a
// mention's member block: still a literal chain, run the same way.
const Text& midPattern() {
  static const Text pattern(
      R"re("mid":"(.*?)","uname":"(.*?)","sex":"(.*?)",.*?":{"message":"(.*?)",)re");
  return pattern;
}

// The four groups of one record, compared in GBK.
void expectRecord(const RegexObject& regex, int match, const bench::GeneratedRecord& record) {
  SCOPED_TRACE("match " + std::to_string(match));
  EXPECT_EQ(regex.subMatchText(match, 1), gbk(record.mid));
  EXPECT_EQ(regex.subMatchText(match, 2), gbk(record.uname));
  EXPECT_EQ(regex.subMatchText(match, 3), gbk(record.sex));
  EXPECT_EQ(regex.subMatchText(match, 4), gbk(record.message));
}

// Real replies are other people's data: only their record counts stand here.
// Every field of every record is checked against a JSON walk of the same
// bodies in the comment page tests, and every field of a generated reply below.
TEST(RegexObjectTest, CommentPatternFindsEveryRecordOfRealReplies) {
  struct Row {
    const char* file;
    int records;
  };
  const Row rows[] = {
      {"reply-2022-av2-ps5.json", 5}, {"reply-main-2023.json", 35}, {"reply-2024-pn1.json", 49}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string body = readSharedReply(row.file);
    if (body.empty()) GTEST_SKIP() << "no real reply " << row.file << " in " << sharedFolder();
    RegexObject regex;
    EXPECT_TRUE(regex.create(commentPattern(), gbk(body)));
    EXPECT_EQ(regex.matchCount(), row.records);
    EXPECT_EQ(regex.subMatchCount(), 4);
    for (int match = 1; match <= regex.matchCount(); ++match) {
      EXPECT_FALSE(regex.subMatchText(match, 1).empty()) << "match " << match;
    }
  }
}

TEST(RegexObjectTest, CommentPatternFindsEveryRecordOfAGeneratedReply) {
  const bench::GeneratedReply reply = bench::generateReply(20240601, 400 * 1024);
  RegexObject regex;
  ASSERT_TRUE(regex.create(commentPattern(), gbk(reply.json)));
  ASSERT_EQ(regex.matchCount(), static_cast<int>(reply.records.size()));
  for (std::size_t i = 0; i < reply.records.size(); ++i) {
    expectRecord(regex, static_cast<int>(i) + 1, reply.records[i]);
  }
}

std::vector<Text> allMatches(const RegexObject& regex) {
  std::vector<Text> texts;
  for (int i = 1; i <= regex.matchCount(); ++i) texts.push_back(regex.matchText(i));
  return texts;
}

TEST(RegexObjectTest, OptionsAndPatternLanguage) {
  struct Row {
    const char* what;
    Text pattern;
    Text subject;
    bool caseSensitive;
    bool multiline;
    bool global;
    std::vector<Text> matches;
  };
  const Row rows[] = {
      {"letters match either case by default",
       "ab",
       "AB ab aB",
       false,
       true,
       true,
       {"AB", "ab", "aB"}},
      {"case-sensitive", "ab", "AB ab aB", true, true, true, {"ab"}},
      {"first match only without global", "ab", "AB ab aB", false, true, false, {"AB"}},
      {"dot excludes only the line feed",
       "a.c",
       "a\nc a\rc abc",
       false,
       true,
       true,
       {"a\rc", "abc"}},
      {"lazy group stops early", "<(.*?)>", "<a><b>", false, true, true, {"<a>", "<b>"}},
      {"brace starting no count is literal", ":{\"m", "x:{\"m", false, true, true, {":{\"m"}},
      {"brace with a count repeats", "a{2}", "aaa", false, true, true, {"aa"}},
      {"multiline anchors at lines", "^b$", "a\nb\nc", false, true, true, {"b"}},
      {"no multiline: whole subject only", "^b$", "a\nb\nc", false, false, true, {}},
      {"no multiline: end means the very end", "b$", "b\n", false, false, true, {}},
      {"empty matches step one character", "x*", gbk("a中"), false, true, true, {"", "", ""}},
      {"empty match after a match", "a*", "aab", false, true, true, {"aa", "", ""}},
      {"a GBK character is one character", "^.$", gbk("中"), false, true, true, {gbk("中")}},
      {"unicode escape", "\\u4e2d", gbk("a中"), false, true, true, {gbk("中")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RegexObject regex;
    EXPECT_TRUE(
        regex.create(row.pattern, row.subject, row.caseSensitive, row.multiline, row.global));
    EXPECT_EQ(allMatches(regex), row.matches);
  }
  // Given only the pattern and the subject: caseless, multiline and global.
  RegexObject defaults;
  EXPECT_TRUE(defaults.create(Text("^b$"), Text("a\nB\nb")));
  EXPECT_EQ(allMatches(defaults), (std::vector<Text>{"B", "b"}));
}

TEST(RegexObjectTest, ExpandQuotesTurnsThePlaceholderIntoAQuote) {
  const Text placeholderPattern = gbk("#引号(.*?)#引号");
  const Text quoted("say \"hi\" now");
  const Text literal = gbk("x#引号y#引号z");

  RegexObject regex;
  EXPECT_TRUE(regex.create(placeholderPattern, quoted, false, true, true, true));
  EXPECT_EQ(regex.pattern(), Text("\"(.*?)\""));
  ASSERT_EQ(regex.matchCount(), 1);
  EXPECT_EQ(regex.subMatchText(1, 1), Text("hi"));
  EXPECT_TRUE(regex.create(placeholderPattern, literal, false, true, true, true));
  EXPECT_EQ(regex.matchCount(), 0);

  EXPECT_TRUE(regex.create(placeholderPattern, quoted));
  EXPECT_EQ(regex.pattern(), placeholderPattern);
  EXPECT_EQ(regex.matchCount(), 0);
  EXPECT_TRUE(regex.create(placeholderPattern, literal));
  ASSERT_EQ(regex.matchCount(), 1);
  EXPECT_EQ(regex.subMatchText(1, 1), Text("y"));
}

TEST(RegexObjectTest, FailedAndEmptyRunsGiveEmptyResults) {
  for (const char* invalid : {"(", "a)", "[b", "*x", "a{2,1}"}) {
    SCOPED_TRACE(invalid);
    RegexObject regex;
    EXPECT_FALSE(regex.create(Text(invalid), Text("a(b)*x")));
    EXPECT_EQ(regex.matchCount(), 0);
    EXPECT_EQ(regex.subMatchCount(), 0);
    EXPECT_EQ(regex.matchText(1), Text());
    EXPECT_EQ(regex.replace(Text("r")), Text());
    EXPECT_EQ(regex.pattern(), Text(invalid));
  }

  RegexObject fresh;
  EXPECT_EQ(fresh.matchCount(), 0);
  EXPECT_EQ(fresh.subMatchCount(), 0);
  EXPECT_EQ(fresh.pattern(), Text());
  EXPECT_EQ(fresh.replace(Text("r")), Text());
  fresh.noop();

  RegexObject noMatch;
  EXPECT_TRUE(noMatch.create(commentPattern(), Text("{\"code\":-412,\"data\":null}")));
  EXPECT_EQ(noMatch.matchCount(), 0);
  EXPECT_EQ(noMatch.subMatchCount(), 0);
  EXPECT_EQ(noMatch.matchText(1), Text());

  // noop leaves a run's results as they were.
  RegexObject found;
  ASSERT_TRUE(found.create(Text("(b)"), Text("abcb")));
  found.noop();
  EXPECT_EQ(found.matchCount(), 2);
  EXPECT_EQ(found.subMatchText(2, 1), Text("b"));
}

TEST(RegexObjectTest, NumbersOutsideTheMatchesAndGroupsGiveEmptyText) {
  RegexObject regex;
  ASSERT_TRUE(regex.create(Text("(a)(b)?(c)"), Text("ac abc")));
  ASSERT_EQ(regex.matchCount(), 2);
  EXPECT_EQ(regex.subMatchCount(), 3);
  EXPECT_EQ(regex.matchText(2), Text("abc"));
  EXPECT_EQ(regex.subMatchText(1, 2), Text());  // took no part
  EXPECT_EQ(regex.subMatchText(2, 2), Text("b"));
  const std::pair<int, int> outside[] = {{0, 1},       {3, 1}, {-1, 1}, {INT_MIN, 1},
                                         {INT_MAX, 1}, {1, 0}, {1, 4},  {1, -1}};
  for (const auto& [match, group] : outside) {
    SCOPED_TRACE(std::to_string(match) + "," + std::to_string(group));
    EXPECT_EQ(regex.subMatchText(match, group), Text());
    if (group == 1) {
      EXPECT_EQ(regex.matchText(match), Text());
      EXPECT_EQ(regex.matchStart(match), -1);
    }
  }
  EXPECT_EQ(regex.matchStart(2), 3);
  // Starts count UTF-16 units, on the GBK byte scan and on the engine alike.
  for (const char* pattern : {"abc", "a(b)c"}) {
    SCOPED_TRACE(pattern);
    ASSERT_TRUE(regex.create(Text(pattern), gbk("中文abc?abc")));
    EXPECT_EQ(regex.matchStart(1), 2);
    EXPECT_EQ(regex.matchStart(2), 6);
  }
}

TEST(RegexObjectTest, PositionComesFromASearchOfTheGbkSubject) {
  struct Row {
    const char* what;
    Text subject;
    Text pattern;
    bool caseSensitive;
    int match;
    int group;  // 0: matchText
    Text text;
    int position;
  };
  const Row rows[] = {
      {"plain match", "xyz", "y", false, 1, 0, "y", 1},
      {"search starts one byte early", "aa", "a", false, 2, 0, "a", 0},
      {"case-sensitive pattern, case-blind search", "Bb", "b", true, 1, 0, "b", 0},
      {"case-blind pattern, exact search", "bB", "b", false, 2, 0, "B", 1},
      {"units against bytes", gbk("中abc"), "abc", false, 1, 0, "abc", 2},
      {"search starts inside a character", gbk("中文abc"), "abc", false, 1, 0, "abc", -2},
      {"group searched from its match", "xay", "x(a)y", false, 1, 1, "a", 1},
      {"empty group", "abab", "b()", false, 2, 1, "", 0},
      {"empty group in an empty subject", "", "()", false, 1, 1, "", -2},
      {"no such match", "abc", "b", false, 2, 0, "", 0},
      {"no such group", "abcb", "b", false, 2, 1, "", 0},
      {"no such match, empty subject", "", "b", false, 1, 0, "", -2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RegexObject regex;
    ASSERT_TRUE(regex.create(row.pattern, row.subject, row.caseSensitive));
    int position = 12345;
    const Text text = row.group == 0 ? regex.matchText(row.match, &position)
                                     : regex.subMatchText(row.match, row.group, &position);
    EXPECT_EQ(text, row.text);
    EXPECT_EQ(position, row.position);
  }
  // Before any run the subject still reads as the number 0.
  RegexObject fresh;
  int position = 12345;
  EXPECT_EQ(fresh.matchText(1, &position), Text());
  EXPECT_EQ(position, 0);
}

TEST(RegexObjectTest, SecondCreateForgetsTheFirstRun) {
  RegexObject regex;
  ASSERT_TRUE(regex.create(Text("(a)(b)"), Text("ab ab ab")));
  ASSERT_EQ(regex.matchCount(), 3);

  ASSERT_TRUE(regex.create(Text("Y"), Text("xyz"), true));
  EXPECT_EQ(regex.matchCount(), 0);
  EXPECT_EQ(regex.subMatchCount(), 0);
  EXPECT_EQ(regex.matchText(1), Text());
  EXPECT_EQ(regex.pattern(), Text("Y"));
  EXPECT_EQ(regex.replace(Text("-")), Text("xyz"));

  // A pattern that fails still replaces the subject the positions search.
  EXPECT_FALSE(regex.create(Text("("), Text("qq")));
  int position = 12345;
  regex.matchText(5, &position);
  EXPECT_EQ(position, 0);
  EXPECT_FALSE(regex.create(Text("("), Text()));
  regex.matchText(5, &position);
  EXPECT_EQ(position, -2);
}

TEST(RegexObjectTest, ReplaceRewritesTheStoredSubject) {
  struct Row {
    const char* what;
    Text pattern;
    Text subject;
    bool global;
    Text replacement;
    Text result;
  };
  const Row rows[] = {
      {"every match", "a", "banana", true, "-", "b-n-n-"},
      {"first match only", "a", "banana", false, "-", "b-nana"},
      {"removal", "a", "banana", true, "", "bnn"},
      {"no match", "x", "banana", true, "-", "banana"},
      {"group references", "(\\w)(\\d)", "a1 b2", true, "$2$1", "1a 2b"},
      {"whole match, dollar, before and after", "b", "abc", true, "[$&|$$|$`|$']", "a[b|$|a|c]c"},
      {"missing groups stay literal", "(b)", "abc", true, "$0$2$", "a$0$2$c"},
      {"two digits only when such a group exists", "(b)", "abc", true, "$10", "ab0c"},
      {"two digits naming a group", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", true, "$10$1",
       "ja"},
      {"unset group is empty", "(x)?b", "abc", true, "[$1]", "a[]c"},
      {"empty matches", "x*", "ab", true, "-", "-a-b-"},
      {"GBK text", gbk("文"), gbk("中文中文"), true, gbk("字"), gbk("中字中字")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RegexObject regex;
    ASSERT_TRUE(regex.create(row.pattern, row.subject, false, true, row.global));
    const int count = regex.matchCount();
    EXPECT_EQ(regex.replace(row.replacement), row.result);
    EXPECT_EQ(regex.matchCount(), count);
  }
}

TEST(RegexObjectTest, CopiesShareTheRunAndKeepTheObjectSystemPaired) {
  const int depth = objectSystemDepth();
  {
    RegexObject original;
    EXPECT_EQ(objectSystemDepth(), depth + 1);
    ASSERT_TRUE(original.create(Text("b(.)"), Text("ab1 b2")));
    {
      RegexObject copy(original);
      EXPECT_EQ(objectSystemDepth(), depth + 2);
      EXPECT_EQ(copy.matchCount(), 2);
      EXPECT_EQ(copy.subMatchText(2, 1), Text("2"));
      EXPECT_EQ(copy.pattern(), Text("b(.)"));

      RegexObject assigned;
      EXPECT_EQ(objectSystemDepth(), depth + 3);
      assigned = copy;
      EXPECT_EQ(objectSystemDepth(), depth + 3);
      EXPECT_EQ(assigned.matchText(1), Text("b1"));

      // A new run on the copy leaves the original's run alone.
      copy.create(Text("x"), Text("xx x"));
      EXPECT_EQ(copy.matchCount(), 3);
      EXPECT_EQ(original.matchCount(), 2);
      int position = 0;
      EXPECT_EQ(original.matchText(2, &position), Text("b2"));
      EXPECT_EQ(position, 4);
    }
    EXPECT_EQ(objectSystemDepth(), depth + 1);
  }
  EXPECT_EQ(objectSystemDepth(), depth);
}

// Runs pattern, a chain of literal text and lazy runs, over subject, taken
// both by reference and by value, and holds both runs to the engine's own
// search over UTF-16: the same pattern with an empty group appended is no
// such chain, so the engine searches for it.
void expectChainMatchesAsTheEngine(const Text& pattern, const Text& subject, bool caseSensitive,
                                   bool global) {
  RegexObject engine;
  ASSERT_TRUE(
      engine.create(concatText(pattern, Text("(?:)")), subject, caseSensitive, true, global));
  RegexObject byReference;
  RegexObject byValue;
  ASSERT_TRUE(byReference.create(pattern, subject, caseSensitive, true, global));
  ASSERT_TRUE(byValue.create(pattern, Text(subject.view()), caseSensitive, true, global));
  for (const RegexObject* chain : {&byReference, &byValue}) {
    ASSERT_EQ(chain->matchCount(), engine.matchCount());
    EXPECT_EQ(chain->subMatchCount(), engine.subMatchCount());
    for (int i = 1; i <= engine.matchCount(); ++i) {
      SCOPED_TRACE("match " + std::to_string(i));
      int position = 0;
      int enginePosition = 0;
      EXPECT_EQ(chain->matchText(i, &position), engine.matchText(i, &enginePosition));
      EXPECT_EQ(position, enginePosition);
      for (int k = 1; k <= engine.subMatchCount(); ++k) {
        EXPECT_EQ(chain->subMatchText(i, k, &position), engine.subMatchText(i, k, &enginePosition));
        EXPECT_EQ(position, enginePosition);
      }
    }
    EXPECT_EQ(chain->replace(Text("<$1|$&>")), engine.replace(Text("<$1|$&>")));
  }
}

TEST(RegexObjectTest, ChainsOnGbkBytesMatchAsTheEngineOnUtf16) {
  // A chain with ASCII literals runs on the subject's GBK bytes while every
  // character there is one UTF-16 unit; anything else runs on UTF-16. Bytes
  // that spell a literal inside a double-byte character are no literal, and
  // positions count UTF-16 units.
  const std::string record = R"("member":{"mid":"1","uname":"u","sex":"s",x":{"message":"m",)";
  const std::string memberRecord =
      R"({"member":{"mid":"1","uname":"u","sex":"s","l":{"c":3}},"content":{"message":"m",)";
  const std::string comment(commentPattern().view());
  struct Row {
    const char* what;
    std::string pattern;
    std::string subject;
    bool caseSensitive;
    bool global;
    int matches;
  };
  const Row rows[] = {
      {"trail bytes '{' and letters are no literal", "{a(.*?)}",
       "\x81{a1}{a2} \xB0{\xB0"
       "a}",
       false, true, 1},
      {"caseless letters, trail bytes among them", "k(.*?)s", "\x81K1s k1s \x81k\x81s KS", false,
       true, 2},
      {"a lead byte before a quote, comma or colon", comment,
       "\"member\":{\"mid\":\"\x81\",\"uname\":\"\x81,\x81:\",\"sex\":\"s\",x\":{\"message\":"
       "\"m\"," +
           record,
       false, true, 2},
      {"the euro byte and 0xFF are one character each", comment,
       "\x80\xFF" + record + "\x80" + record, false, true, 2},
      {"a lead byte at the very end", comment, record + record + "\x81", false, true, 2},
      {"a line feed between the pieces", comment,
       R"("member":{"mid":"1","uname":"u",)"
       "\n" +
           record + "\n" + record,
       false, true, 2},
      {"Chinese text before the matches", comment,
       std::string(gbk("中文，").view()) + record + std::string(gbk("评论\n回复").view()) + record,
       false, true, 2},
      {"runs side by side and at the end", "a(.*?)(.*?)b(.*?)", "a12b a\nb ab", false, true, 2},
      {"first match only", comment, record + record, false, false, 1},
      {"case-sensitive", "Mid(.*?)x", "mid1x MID2x Mid3x", true, true, 1},
      {"a literal beyond ASCII", std::string(gbk("中(.*?)文").view()),
       std::string(gbk("中1文 中\n文").view()), true, true, 1},
      // Lines far longer than the stretch the line-feed scan looks ahead.
      {"a match over a long line", comment,
       R"("member":{"mid":"1","uname":"u","sex":"s",)" + std::string(70000, 'x') +
           R"(":{"message":"m",)",
       false, true, 1},
      {"a line feed far behind a start", comment,
       R"("member":{"mid":"1","uname":"u",)" + std::string(40000, 'x') + "\n" + record, false, true,
       1},
      {"a later literal on a trail byte", "k(.*?)s", "k\x81s s", false, true, 1},
      {"member blocks: a mention's block after the message", comment,
       memberRecord + R"("members":[{"mid":"9","uname":"n","sex":"x",}]})" + memberRecord, false,
       true, 2},
      {"member blocks behind a trail-byte brace", comment,
       "\x81{\"member\":{" + memberRecord + "\x81\"" + memberRecord, false, true, 2},
      {"braces that start no count are literal", "k{,(.*?)}", "k{,1} k{,2}", false, true, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Text subject(row.subject);
    expectChainMatchesAsTheEngine(Text(row.pattern), subject, row.caseSensitive, row.global);
    RegexObject regex;
    regex.create(Text(row.pattern), subject, row.caseSensitive, true, row.global);
    EXPECT_EQ(regex.matchCount(), row.matches);
  }
  // A literal cut in two by where the line-feed scan stopped looking, which
  // it does in windows of 16 KiB: the literal placed from wholly inside the
  // first window, through every place where it straddles the window's end (the
  // first of them one byte after the window's last whole fit), to beyond it.
  const std::string front = R"("member":{"mid":"1","uname":"u","sex":"s",)";
  const std::string cut = R"(":{"message":")";
  constexpr std::size_t kWindow = 16 * 1024;
  for (std::size_t at = kWindow - cut.size() - 2; at <= kWindow + 64; ++at) {
    SCOPED_TRACE("literal at " + std::to_string(at));
    expectChainMatchesAsTheEngine(
        Text(comment), Text(front + std::string(at - front.size(), 'x') + cut + "m\",\n" + record),
        false, true);
  }
  // A literal is never taken where its first byte is the second half of a
  // pair: the group holds whole characters.
  struct GroupRow {
    const char* pattern;
    const char* subject;
    const char* group;
  };
  const GroupRow groupRows[] = {
      {"k(.*?)s", "k\x81s s", "\x81s "},
      {"{a(.*?)}", "{a\x81}1}", "\x81}1"},
      {"k{,(.*?)}", "k{,1} k{,2}", "1"},
  };
  for (const GroupRow& row : groupRows) {
    SCOPED_TRACE(row.pattern);
    RegexObject groups;
    ASSERT_TRUE(groups.create(Text(row.pattern), Text(row.subject)));
    EXPECT_EQ(groups.subMatchText(1, 1), Text(row.group));
    EXPECT_EQ(groups.lastRunCost().engineCalls, 0u);  // found on the bytes
  }

  // The groups are the subject's own bytes.
  RegexObject regex;
  ASSERT_TRUE(regex.create(commentPattern(), concatText(gbk("前面\n"), Text(record.c_str()))));
  EXPECT_EQ(regex.subMatchText(1, 4), Text("m"));
  int position = 0;
  EXPECT_EQ(regex.matchText(1, &position), Text(record.c_str()));
  // The match starts after three characters (two of them double-byte): the
  // search starts at the third byte and finds it at the sixth.
  EXPECT_EQ(position, 5);
}

TEST(RegexObjectTest, HostileReplyCostsLittleAndLosesNoRecord) {
  // Member blocks that no message follows make a backtracking search explode
  // when every start is searched to the end: these subjects then take from
  // many seconds to hours. The comment patterns are literal text and lazy
  // runs only, so their runs scan the GBK bytes, call the engine not at all,
  // pass over a line on which no record can end, and still find every record
  // on the lines after it. A pattern of another shape (here the brace as a
  // class) runs on the engine, one call a match and one that finds no more,
  // with no start running out of its limit.
  const bench::GeneratedReply front = bench::generateReply(7, 40 * 1024);
  const bench::GeneratedReply behind = bench::generateReply(8, 8 * 1024);
  const Text engineOnly(
      R"re("member":{"mid":"(.*?)","uname":"(.*?)","sex":"(.*?)",.*?":[{]"message":"(.*?)",)re");
  struct Row {
    const char* what;
    const Text& pattern;
    std::size_t blocksPerLine;
    bool onBytes;
  };
  const Row rows[] = {{"one long line", commentPattern(), 0, true},
                      {"short lines", commentPattern(), 10, true},
                      {"any mid key, one long line", midPattern(), 0, true},
                      {"any mid key, short lines", midPattern(), 10, true},
                      {"short lines, pattern for the engine", engineOnly, 10, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string subject = front.json + bench::hostileBlocks(3 << 20, row.blocksPerLine);
    // On one long line a message behind the blocks would complete a match
    // spanning them all, so the records behind go only after line feeds.
    const bool behindFound = row.blocksPerLine > 0;
    if (behindFound) subject += behind.json;
    RegexObject regex;
    EXPECT_TRUE(regex.create(row.pattern, gbk(subject)));
    const std::size_t found = front.records.size() + (behindFound ? behind.records.size() : 0);
    ASSERT_EQ(regex.matchCount(), static_cast<int>(found));
    expectRecord(regex, 1, front.records.front());
    expectRecord(regex, static_cast<int>(front.records.size()), front.records.back());
    if (behindFound) expectRecord(regex, regex.matchCount(), behind.records.back());
    const RegexRunCost cost = regex.lastRunCost();
    EXPECT_EQ(cost.engineCalls, row.onBytes ? 0u : found + 1);
    EXPECT_EQ(cost.startsGivenUp, 0u);
    EXPECT_FALSE(cost.endedEarly);
  }
}

// Near-miss member blocks on one line, then a line of records.
std::string nearMissThenRecords() {
  std::string subject;
  for (int i = 0; i < 46; ++i) subject += R"("mid":"123","uname":"abc","sex":"x",)";
  subject += "\n";
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    subject += R"({"member":{"mid":")" + n + R"(","uname":"u)" + n +
               R"(","sex":"s","l":{"c":3}},"content":{"message":"m)" + n + R"(","x":1}})";
  }
  return subject;
}

TEST(RegexObjectTest, RunsKeepEveryMatchTheRulesGive) {
  // Expected answers come from the pattern language alone: leftmost-first
  // lazy matching, "." short of the line feed, and a brace that starts no
  // count ({n}, {n,}, {n,m}) standing for itself.
  const std::string records = nearMissThenRecords();
  const std::string longRun = "a" + std::string(10'485'860, 'x') + "b";
  const std::string longChinese =
      std::string(gbk("中").view()) + std::string(10'485'860, 'x') + std::string(gbk("文").view());
  struct Row {
    const char* what;
    std::string pattern;
    const std::string& subject;
    bool caseSensitive;
    std::vector<std::string> group1;  // group 1 of every match, or the match without groups
  };
  const std::string tenMids = "0123456789";
  std::vector<std::string> mids;
  for (char mid : tenMids) mids.emplace_back(1, mid);
  const std::string xLine = std::string(24, 'x') + " \nxxy";
  const std::string braces = "x{,2} xx a{ 2} aa aaa{2,} a{2} a{";
  const std::string control = "a{b a;b";  // "\c{" is the control character of "{", ";"
  const Row rows[] = {
      {"near misses, then records",
       R"re("mid":"([^"]*)","uname":"(.*?)","sex":"(.*?)",.*?":{"message":"(.*?)",)re", records,
       false, mids},
      {"near misses, then records, message or msg",
       R"re("mid":"([^"]*)","uname":"(.*?)","sex":"(.*?)",.*?":{"(?:message|msg)":"(.*?)",)re",
       records, false, mids},
      {"the comment pattern over the same", std::string(commentPattern().view()), records, false,
       mids},
      {"a start that runs out is passed over", "(x+x+)+y", xLine, false, {"xx"}},
      {"{,2} is literal", "x{,2}", braces, false, {"x{,2}"}},
      {"{ 2} is literal", "a{ 2}", braces, false, {"a{ 2}"}},
      {"{2,} counts", "(a{2,})", braces, false, {"aa", "aaa"}},
      {"{2} counts", "(a{2})", braces, false, {"aa", "aa"}},
      {"a brace at the end is literal", "(a{)", braces, false, {"a{", "a{", "a{", "a{"}},
      {"a brace at the end of the pattern", "a{", braces, false, {"a{", "a{", "a{", "a{"}},
      {"a control escape takes the brace", R"(a\c{b)", control, false, {"a;b"}},
      {"a long lazy run on the bytes", "a(.*?)b", longRun, false, {std::string(10'485'860, 'x')}},
      {"a long lazy run on UTF-16, chain",
       std::string(gbk("中(.*?)文").view()),
       longChinese,
       true,
       {std::string(10'485'860, 'x')}},
      {"a long lazy run on UTF-16, engine",
       std::string(gbk("中(.*?)文").view()),
       longChinese,
       false,
       {std::string(10'485'860, 'x')}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RegexObject regex;
    ASSERT_TRUE(regex.create(Text(row.pattern), Text(row.subject), row.caseSensitive));
    std::vector<std::string> found;
    for (int i = 1; i <= regex.matchCount(); ++i) {
      const Text text = regex.subMatchCount() > 0 ? regex.subMatchText(i, 1) : regex.matchText(i);
      found.emplace_back(text.view());
    }
    if (found.size() == row.group1.size() && found.size() == 1 && found[0].size() > 1000) {
      EXPECT_EQ(found[0].size(), row.group1[0].size());
      EXPECT_TRUE(found[0] == row.group1[0]);
    } else {
      EXPECT_EQ(found, row.group1);
    }
    EXPECT_FALSE(regex.lastRunCost().endedEarly);
  }
  // The records' other groups, read by hand off the subject.
  RegexObject regex;
  ASSERT_TRUE(regex.create(Text(rows[0].pattern), Text(records)));
  ASSERT_EQ(regex.matchCount(), 10);
  EXPECT_EQ(regex.subMatchText(10, 2), Text("u9"));
  EXPECT_EQ(regex.subMatchText(10, 3), Text("s"));
  EXPECT_EQ(regex.subMatchText(10, 4), Text("m9"));
  // The start of the run of x gave up, and the search went on.
  ASSERT_TRUE(regex.create(Text("(x+x+)+y"), Text(xLine)));
  EXPECT_GT(regex.lastRunCost().startsGivenUp, 0u);
}

TEST(RegexObjectTest, BracesThatStartNoCountAreEscapedBeforeCompiling) {
  // What PCRE2 is given does not depend on how its version reads braces.
  struct Row {
    std::u16string pattern;
    std::u16string compiled;
  };
  const Row rows[] = {
      {u"x{,2}", u"x\\{,2}"},
      {u"a{ 2}", u"a\\{ 2}"},
      {u"a{2 }", u"a\\{2 }"},
      {u"a{x}", u"a\\{x}"},
      {u"a{", u"a\\{"},
      {u"{", u"\\{"},
      {u"a{2}b{2,}c{2,3}", u"a{2}b{2,}c{2,3}"},
      {u":{\"m", u":\\{\"m"},
      {u"[{]", u"[\\{]"},
      {u"\\{", u"\\{"},
      {u"\\\\{", u"\\\\\\{"},
      {u"\\p{L}\\P{Han}\\g{1}\\k{n}\\o{17}\\N{U+41}",
       u"\\p{L}\\P{Han}\\g{1}\\k{n}\\o{17}\\N{U+41}"},
      {u"\\Q{,1}\\E{", u"\\Q{,1}\\E\\{"},
      {u"(?#{)a{", u"(?#{)a\\{"},
      {u"a\\c{b\\c{{,1}", u"a\\c{b\\c{\\{,1}"},
      {u"[(?#]x{,2}", u"[(?#]x\\{,2}"},
      {u"[(?C{]a{ 2}", u"[(?C\\{]a\\{ 2}"},
      {u"[]{]{,1}[^]{]", u"[]\\{]\\{,1}[^]\\{]"},
      {u"[^]{2}]", u"[^]\\{2}]"},
      {u"[[:alpha:](?#]{,1}", u"[[:alpha:](?#]\\{,1}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(utf8FromText(textFromWide(row.pattern)));
    EXPECT_TRUE(std::u16string_view(regex_detail::escapeLiteralBraces(row.pattern)) ==
                row.compiled);
  }
}

TEST(RegexObjectTest, OnlyTheRunsBudgetEndsItEarlyAndKeepsWhatWasFound) {
  // Runs of x between two matches. In a run of 26 the first few starts run out
  // of their limit; in a run of 23 only the first does, once in the search and
  // once in the probe that finds which start it was, and both are charged to
  // the run's budget (proportional to the subject): three such runs spend it,
  // two do not.
  struct Row {
    int runLength;
    int runs;
    std::vector<Text> matches;
    bool endedEarly;
  };
  const Row rows[] = {
      {26, 40, {"xxy"}, true},
      {23, 3, {"xxy"}, true},
      {23, 2, {"xxy", "xxy"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.runs) + " runs of " + std::to_string(row.runLength));
    std::string subject = "xxy ";
    for (int i = 0; i < row.runs; ++i) subject += std::string(row.runLength, 'x') + " ";
    subject += "xxy";
    RegexObject regex;
    ASSERT_TRUE(regex.create(Text("(x+x+)+y"), Text(subject)));
    EXPECT_EQ(allMatches(regex), row.matches);
    const RegexRunCost cost = regex.lastRunCost();
    EXPECT_EQ(cost.endedEarly, row.endedEarly);
    EXPECT_GT(cost.startsGivenUp, 0u);
    EXPECT_LT(cost.startsGivenUp, 40u);
  }
}

}  // namespace
}  // namespace vendrake
