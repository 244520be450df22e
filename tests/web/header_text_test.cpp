/*
 * Checks the header-text helpers one table at a time. normalizeHeaderNames rewrites a
 * CRLF-separated header block. capitalizeFirst raises one leading letter. headerName and
 * headerValue split a single line. textBefore and textBetween cut text around delimiters, with an
 * optional start position and case rule. Each test runs its case array through the function and
 * compares views, and SCOPED_TRACE names the input that failed.
 */
#include "web/header_text.h"

#include <gtest/gtest.h>

#include "runtime/codepage.h"

namespace vendrake {
namespace {

TEST(NormalizeHeaderNamesTest, CapitalisesEachWordOfEveryNameAndKeepsTheRest) {
  struct Case {
    Text input;
    Text expected;
  };
  // Only the name, which is everything before the first colon, is changed. Each dash starts a new
  // word, and a word whose first byte is not an ASCII letter is left alone. That is why the first
  // word of GBK "中-x" stays as it is while "x" becomes "X", and why a leading blank leaves "
  // host" unchanged.
  const Case cases[] = {
      {"content-type: text/html\r\naccept-language: zh-cn",
       "Content-Type: text/html\r\nAccept-Language: zh-cn"},
      // Letters after the first of a word keep their case; spacing is untouched.
      {"ACCEPT: x", "ACCEPT: x"},
      {"x-Requested-with:yes", "X-Requested-With:yes"},
      // Dashes and colons in the value are not part of the name.
      {"referer: http://a-b.example/x:y", "Referer: http://a-b.example/x:y"},
      // A blank in front of the name stops its capitalisation.
      {"  host : a", "  host : a"},
      {gbk("中-x: 1"), gbk("中-X: 1")},
      // Empty words between and after dashes.
      {"a--b: 1", "A--B: 1"},
      {"x-: 1", "X-: 1"},
      {"x--: 1", "X--: 1"},
      {"-: 1", "-: 1"},
      {": orphan", ": orphan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.view());
    EXPECT_EQ(normalizeHeaderNames(c.input).view(), c.expected.view());
  }
}

TEST(NormalizeHeaderNamesTest, DropsLinesWithoutColonAndTheTrailingSeparator) {
  struct Case {
    Text input;
    Text expected;
  };
  // Empty lines and lines with no colon disappear, and no CRLF is left at the end, so "a:
  // 1\r\n\r\n" becomes "A: 1". In the last case "\rb: 2" is still part of the first line's value,
  // so its "b" is not raised.
  const Case cases[] = {
      {"", ""},
      {"\r\naccept: */*", "Accept: */*"},
      {"a: 1\r\n", "A: 1"},
      {"a: 1\r\n\r\n", "A: 1"},
      {"\r\n\r\n", ""},
      {"no colon here\r\nuser-agent: a", "User-Agent: a"},
      {"accept: x\r\n\r\ncookie: a=1", "Accept: x\r\nCookie: a=1"},
      // A lone carriage return is not a line break.
      {"a: 1\rb: 2", "A: 1\rb: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.view());
    EXPECT_EQ(normalizeHeaderNames(c.input).view(), c.expected.view());
  }
}

TEST(CapitalizeFirstTest, RaisesOnlyAnAsciiFirstLetter) {
  struct Case {
    Text input;
    Text expected;
  };
  // Only a lowercase ASCII first byte changes. A byte above 0x7F, such as a GBK lead byte or
  // "\x81", passes through untouched.
  const Case cases[] = {
      {"", ""},         {"a", "A"},   {"zZz", "ZZz"},         {"Abc", "Abc"},
      {"1a", "1a"},     {" a", " a"}, {gbk("中"), gbk("中")}, {gbk("中a"), gbk("中a")},
      {"\x81", "\x81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.view());
    EXPECT_EQ(capitalizeFirst(c.input).view(), c.expected.view());
  }
}

TEST(HeaderLineTest, SplitsAtTheFirstColonAndTrims) {
  struct Case {
    Text line;
    Text name;
    Text value;
  };
  // The name and the value come from either side of the first colon only, so "12:30" stays whole.
  // Both are trimmed of ASCII and GBK full-width blanks. A line without a colon gives an empty
  // name and an empty value.
  const Case cases[] = {
      {"  Accept :  */*  ", "Accept", "*/*"},
      {"Time: 12:30", "Time", "12:30"},
      {"X:  a b ", "X", "a b"},
      {gbk("　X　:　v　"), "X", "v"},
      {"Host:", "Host", ""},
      {":", "", ""},
      {"no colon", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.view());
    EXPECT_EQ(headerName(c.line).view(), c.name.view());
    EXPECT_EQ(headerValue(c.line).view(), c.value.view());
  }
}

TEST(TextBeforeTest, CutsFromTheBeginningUpToTheDelimiter) {
  struct Case {
    Text text;
    Text delimiter;
    int startPosition;
    bool ignoreCase;
    Text expected;
  };
  // When no delimiter is found, or the start lies past the text, the result is empty. A negative
  // start behaves like the beginning. With ignoreCase, "sep" matches "SEP".
  const Case cases[] = {
      {"Set-Cookie: a=1", ": ", 0, false, "Set-Cookie"},
      {"abc", ":", 0, false, ""},
      {":abc", ":", 0, false, ""},
      {"a:b:c", ":", -5, false, "a"},
      // The start only moves the search; the cut still begins at byte 1.
      {"a:b:c", ":", 3, false, "a:b"},
      {"a:b", ":", 10, false, ""},
      {"nameSEPvalue", "sep", 0, true, "name"},
      {"nameSEPvalue", "sep", 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.view());
    SCOPED_TRACE(c.startPosition);
    EXPECT_EQ(textBefore(c.text, c.delimiter, c.startPosition, c.ignoreCase).view(),
              c.expected.view());
  }
  // The defaulted arguments give the same result as the first case.
  EXPECT_EQ(textBefore("Set-Cookie: a=1", ": ").view(), "Set-Cookie");
}

TEST(TextBetweenTest, TakesTheUntrimmedBytesBetweenTheMarkers) {
  struct Case {
    Text text;
    Text left;
    Text right;
    int startPosition;
    bool ignoreCase;
    Text expected;
  };
  // The right marker is searched for only after the left one, and the bytes between them are
  // returned without trimming. A start of 2 skips the first "[", so "b" is taken. A start of 7 is
  // past the end, so the result is empty.
  const Case cases[] = {
      {"Set-Cookie: a=1; path=/", "Set-Cookie:", ";", 0, false, " a=1"},
      {"Set-Cookie: a=1", "Set-Cookie:", ";", 0, false, ""},
      // The right marker only counts after the left one.
      {"; x=1", "x=", ";", 0, false, ""},
      {"<>", "<", ">", 0, false, ""},
      {"[a][b]", "[", "]", -3, false, "a"},
      {"[a][b]", "[", "]", 2, false, "b"},
      {"[a][b]", "[", "]", 7, false, ""},
      {"set-cookie: a;", "Set-Cookie:", ";", 1, true, " a"},
      {"set-cookie: a;", "Set-Cookie:", ";", 1, false, ""},
      {"xAbCy", "a", "C", 1, true, "b"},
      // The placeholder in the markers stands for a double quote ...
      {R"({"id":"42","x":1})", gbk("#引号id#引号:#引号"), gbk("#引号"), 0, false, "42"},
      // ... but not in the text itself.
      {gbk("#引号a#引号\"b\""), gbk("#引号"), gbk("#引号"), 0, false, "b"},
      {gbk("#引号a#引号"), gbk("#引号"), gbk("#引号"), 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.view());
    SCOPED_TRACE(c.startPosition);
    EXPECT_EQ(textBetween(c.text, c.left, c.right, c.startPosition, c.ignoreCase).view(),
              c.expected.view());
  }
  EXPECT_EQ(textBetween("Set-Cookie: a=1; path=/", "Set-Cookie:", ";").view(), " a=1");
}

}  // namespace
}  // namespace vendrake
