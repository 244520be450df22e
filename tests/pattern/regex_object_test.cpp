#include "pattern/regex_object.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/reply_generator.h"
#include "runtime/codepage.h"
#include "runtime/object_system.h"

namespace vendrake {

// Failures show a Text as its escaped bytes.
[[maybe_unused]] static void PrintTo(const Text& text, std::ostream* out) {
  *out << testing::PrintToString(std::string(text.view()));
}

namespace {

const Text& commentPattern() {
  static const Text pattern(
      R"re("mid":"(.*?)","uname":"(.*?)","sex":"(.*?)",.*?":{"message":"(.*?)",)re");
  return pattern;
}

std::string readFixture(const char* name) {
  std::ifstream in(std::string(VENDRAKE_FIXTURES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The four groups of one record, compared in GBK.
void expectRecord(const RegexObject& regex, int match, const bench::GeneratedRecord& record) {
  SCOPED_TRACE("match " + std::to_string(match));
  EXPECT_EQ(regex.subMatchText(match, 1), gbk(record.mid));
  EXPECT_EQ(regex.subMatchText(match, 2), gbk(record.uname));
  EXPECT_EQ(regex.subMatchText(match, 3), gbk(record.sex));
  EXPECT_EQ(regex.subMatchText(match, 4), gbk(record.message));
}

TEST(RegexObjectTest, CommentPatternFindsEveryRecordOfRealReplies) {
  struct Row {
    const char* file;
    int records;
    std::vector<std::pair<int, bench::GeneratedRecord>> samples;
  };
  const Row rows[] = {
      {"reply-2022-av2-ps5.json",
       5,
       {{2, {"560450695", "還講幾韆", "保密", "电视宇宙第二个视频[滑稽][滑稽][滑稽]"}},
        {5, {"31937033", "夜声已尽", "男", "考古"}}}},
      {"reply-main-2023.json",
       35,
       {{1,
         {"37227018", "112233558899", "男",
          "这个和魔霸7p应该怎么选，感觉差不多，不知道谁的屏幕好"}},
        {35, {"153860167", "玩红色警戒的兔子", "保密", "建议重装系统，找惠普客服要重装的文件"}}}},
      {"reply-2024-pn1.json",
       49,
       {{2, {"381468885", "研诉一点", "保密", "水军带节奏SOP"}},
        // An emoji GBK lacks comes back as "?".
        {49, {"179722431", "起飞扬Wu", "男", "闪击波兰！😀我呸，闪击叙利亚。"}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string body = readFixture(row.file);
    ASSERT_FALSE(body.empty());
    RegexObject regex;
    EXPECT_TRUE(regex.create(commentPattern(), gbk(body)));
    EXPECT_EQ(regex.matchCount(), row.records);
    EXPECT_EQ(regex.subMatchCount(), 4);
    for (const auto& [match, record] : row.samples) expectRecord(regex, match, record);
  }
  RegexObject regex;
  regex.create(commentPattern(), gbk(readFixture("reply-2024-pn1.json")));
  EXPECT_EQ(regex.subMatchText(49, 4), gbk("闪击波兰！?我呸，闪击叙利亚。"));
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
    }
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

TEST(RegexObjectTest, HostileReplyCostsLittleAndLosesNoRecord) {
  // Member blocks that no message follows make a backtracking search explode:
  // unguarded, these subjects take from many seconds to hours. The comment
  // pattern is literal text and lazy runs only, so the run passes over a line
  // on which no record can end and still finds every record on the lines
  // after it. A pattern of another shape (here the brace as a class) is held
  // to a step budget instead: its run ends inside the hostile stretch,
  // keeping every record found in front of it.
  const bench::GeneratedReply front = bench::generateReply(7, 40 * 1024);
  const bench::GeneratedReply behind = bench::generateReply(8, 8 * 1024);
  const Text budgeted(
      R"re("mid":"(.*?)","uname":"(.*?)","sex":"(.*?)",.*?":[{]"message":"(.*?)",)re");
  struct Row {
    const char* what;
    const Text& pattern;
    std::size_t blocksPerLine;
    bool behindFound;
  };
  const Row rows[] = {{"one long line", commentPattern(), 0, false},
                      {"short lines", commentPattern(), 10, true},
                      {"short lines, budgeted pattern", budgeted, 10, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string subject = front.json + bench::hostileBlocks(3 << 20, row.blocksPerLine);
    // On one long line a message behind the blocks would complete a match
    // spanning them all, so the records behind go only after line feeds.
    if (row.blocksPerLine > 0) subject += behind.json;
    RegexObject regex;
    EXPECT_TRUE(regex.create(row.pattern, gbk(subject)));
    const std::size_t found = front.records.size() + (row.behindFound ? behind.records.size() : 0);
    ASSERT_EQ(regex.matchCount(), static_cast<int>(found));
    expectRecord(regex, 1, front.records.front());
    expectRecord(regex, static_cast<int>(front.records.size()), front.records.back());
    if (row.behindFound) expectRecord(regex, regex.matchCount(), behind.records.back());
  }
}

}  // namespace
}  // namespace vendrake
