/*
 * Tests the text, byte and array helpers. Text is GBK bytes that end at the first zero byte.
 * Searches, trims and case changes step by character, so a lead byte and its follower are taken
 * together and the second half of a pair never matches alone. Cuts by byte count may split a pair.
 * Positions and array indexes count from 1, and counts that are out of range, including INT_MIN
 * and INT_MAX, are clipped rather than failing. Most tests are tables whose rows call the function
 * under test, with GBK values built by gbk() from UTF-8 literals.
 */
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "runtime/codepage.h"
#include "tests/support/text_items.h"
#include "tests/support/text_print.h"

namespace vendrake {
namespace {

// Rows whose result is computed in the table itself; label names the call.
struct TextRow {
  // label names the call for SCOPED_TRACE. actual holds the result, computed when the row is
  // built.
  const char* label;
  Text actual;
  Text expected;
};

void expectRows(const std::vector<TextRow>& rows) {
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.actual.view(), row.expected.view());
  }
}

// Text(std::string_view) keeps "ab" of "ab\0cd". A null pointer gives empty text.
TEST(TextTest, ConstructionStopsAtTheFirstZeroByte) {
  EXPECT_EQ(Text(std::string_view("ab\0cd", 5)).view(), "ab");
  EXPECT_EQ(Text(static_cast<const char*>(nullptr)).size(), 0u);
  // toText of a byte array also stops at its first zero byte.
  EXPECT_EQ(toText(ByteArray(std::string_view("ab\0c", 4))).view(), "ab");
  EXPECT_TRUE(toText(ByteArray()).empty());
  // A moved array gives its storage up and is left empty; a kept one stays.
  ByteArray kept(std::string_view("ab\0c", 4));
  // From a const reference the array is copied, so it keeps all 4 bytes, zero included.
  EXPECT_EQ(toText(kept).view(), "ab");
  EXPECT_EQ(kept.size(), 4u);
  EXPECT_EQ(toText(std::move(kept)).view(), "ab");
  EXPECT_TRUE(kept.empty());
  Text text("xy");
  // release() on an rvalue Text hands its bytes out as a ByteString and leaves the text empty.
  const ByteString bytes = std::move(text).release();
  EXPECT_EQ(std::string_view(bytes.data(), bytes.size()), "xy");
  EXPECT_TRUE(text.empty());
}

// Counts are in bytes. textLeft(zhongA, 1) keeps only the lead byte 0xD6 of 中.
TEST(TextTest, CutsClipToTheTextAndMaySplitAPair) {
  const Text abc("abc");
  const Text zhongA = concatText(gbk("中"), Text("a"));
  const Text aZhong = concatText(Text("a"), gbk("中"));
  // textMid starts at 1, so start 0 gives nothing. bytesMid below treats start 0 as 1, a
  // difference the tables keep.
  expectRows({
      {"left 0", textLeft(abc, 0), ""},
      {"left -1", textLeft(abc, -1), ""},
      {"left 10", textLeft(abc, 10), "abc"},
      {"left INT_MAX", textLeft(abc, INT_MAX), "abc"},
      {"left half a pair", textLeft(zhongA, 1), "\xD6"},
      {"right of empty", textRight(Text(), 5), ""},
      {"right 2", textRight(abc, 2), "bc"},
      {"right INT_MAX", textRight(abc, INT_MAX), "abc"},
      {"mid past the end", textMid(abc, 4, 1), ""},
      {"mid start 0", textMid(abc, 0, 2), ""},
      {"mid n 0", textMid(abc, 2, 0), ""},
      {"mid runs out", textMid(Text("abcdef"), 5, 10), "ef"},
      {"mid INT_MAX length", textMid(abc, 2, INT_MAX), "bc"},
      {"mid INT_MAX start", textMid(abc, INT_MAX, INT_MAX), ""},
      {"mid second half", textMid(aZhong, 3, 5), "\xD0"},
  });
  // 中 is two GBK bytes plus "a", so the length is 3.
  EXPECT_EQ(textLength(zhongA), 3);
  EXPECT_EQ(textLength(Text()), 0);
}

// charCode reads the byte as signed: 中 is D6 D0, and 0xD6 = 214 reads as 214 - 256 = -42, 0xD0 as
// -48, 0xC8 as -56. Empty text and any position outside 1..size give 0.
TEST(TextTest, CharCodeReadsSignedBytes) {
  struct {
    Text text;
    int position;
    int expected;
  } rows[] = {
      {Text(), 1, 0},      {Text("="), 1, 61},       {gbk("中"), 1, -42},
      {gbk("中"), 2, -48}, {Text("\xC8"), 1, -56},   {Text("ab"), 0, 0},
      {Text("ab"), 3, 0},  {Text("ab"), INT_MIN, 0}, {Text("ab"), INT_MAX, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.text.view() << " at " << row.position);
    EXPECT_EQ(charCode(row.text, row.position), row.expected);
  }
  // The one-argument form reads the first byte: 'x' is 120.
  EXPECT_EQ(charCode(Text("x")), 120);
}

// findText returns the 1-based position of the match or -1. A start below 1 acts as 1.
TEST(TextTest, FindTextStepsByCharacters) {
  const Text zhongWen = gbk("中文");
  // The byte 208 occurs at byte 2 as the second half of 中 and at byte 4 as a
  // lead byte of its own.
  const Text trailThenLead = concatText(gbk("中"), Text("x\xD0y"));
  // trailThenLead is D6 D0 'x' D0 'y'. The D0 at byte 2 ends 中, and the one at byte 4 leads the
  // pair D0 'y', so "\xD0" is found at 4, the start of a character.
  struct {
    const char* label;
    Text text;
    Text sought;
    int start;
    bool ignoreCase;
    int expected;
  } rows[] = {
      {"first", "abcabc", "c", 1, false, 3},
      {"from 4", "abcabc", "c", 4, false, 6},
      {"from 7", "abcabc", "c", 7, false, -1},
      {"from 0", "abcabc", "c", 0, false, 3},
      {"from -5", "abcabc", "c", -5, false, 3},
      {"from INT_MIN", "abcabc", "c", INT_MIN, false, 3},
      {"from INT_MAX", "abcabc", "c", INT_MAX, false, -1},
      {"longer than the rest", "abcabc", "bcd", 1, false, -1},
      {"at the very end", "abcabc", "abc", 2, false, 4},
      {"empty sought from 2", "abc", "", 2, false, 1},
      {"empty sought from 4", "abc", "", 4, false, -1},
      {"empty sought in empty", "", "", 1, false, -1},
      {"empty text", "", "a", 1, false, -1},
      {"ignoring case", "Accept: x", "accept:", 1, true, 1},
      {"exact case", "Accept: x", "accept:", 1, false, -1},
      {"no letters, ignoring case", "a=1;b=2", "=2", 1, true, 6},
      {"folded inside a pair", "\x81\x41", "\x81\x61", 1, true, 1},
      {"full-width stays distinct", gbk("ａ"), gbk("Ａ"), 1, true, -1},
      {"second half never matches", zhongWen, "\xD0", 1, false, -1},
      {"pair after a single byte", Text("a\xD6\xD0"), gbk("中"), 1, false, 2},
      {"skips a false hit, finds the next", trailThenLead, "\xD0", 1, false, 4},
      {"region start counts as a character start", zhongWen, "\xD0", 2, false, 2},
      {"run of lead bytes", "\xB0\xB0\xB0\xB0", "\xB0\xB0", 2, false, 2},
      {"lone lead byte at the end", "ab\xB0", "\xB0", 1, false, 3},
  };
  // An empty sought text gives the start if it lies inside the text, otherwise -1. Folding applies
  // to a pair's second byte too: "\x81\x41" matches "\x81\x61" when case is ignored. Full-width
  // letters stay distinct.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(findText(row.text, row.sought, row.start, row.ignoreCase), row.expected);
  }
}

// replaceText keeps the bytes before start, then replaces non-overlapping matches left to right. A
// count of -1 means all and 0 means none. caseSensitive is the inverse of findText's ignoreCase.
TEST(TextTest, ReplaceTextCountsStartsAndKeepsPairsWhole) {
  const Text quoteMarker = gbk("#引号");
  // The marker appears twice, and each is replaced by a double quote.
  const Text twoMarkers = concatText(Text("a="), quoteMarker, Text("x"), quoteMarker);
  struct {
    const char* label;
    Text text;
    Text sought;
    Text replacement;
    int start;
    int count;
    bool caseSensitive;
    Text expected;
  } rows[] = {
      {"removes, ignoring case", "Cookie: a=1", "cookie:", "", 1, -1, false, " a=1"},
      {"exact case misses", "Cookie: a=1", "cookie:", "", 1, -1, true, "Cookie: a=1"},
      {"no overlap", "aaaa", "aa", "b", 1, -1, true, "bb"},
      {"count 1", "aaaa", "aa", "b", 1, 1, true, "baa"},
      {"count 0", "aaaa", "aa", "b", 1, 0, true, "aaaa"},
      {"start 2", "aaaa", "aa", "b", 2, -1, true, "aba"},
      {"start below 1", "aaaa", "aa", "b", INT_MIN, -1, true, "bb"},
      {"start past the end", "aaaa", "aa", "b", 5, -1, true, "aaaa"},
      {"start 3 with count 1", "abababab", "ab", "X", 3, 1, true, "abXabab"},
      {"replacement is not searched again", "aa", "a", "aa", 1, -1, true, "aaaa"},
      {"empty sought", "abc", "", "x", 1, -1, true, "abc"},
      {"empty text", "", "a", "x", 1, -1, true, ""},
      {"quote markers", twoMarkers, quoteMarker, "\"", 1, -1, true, "a=\"x\""},
      {"second half is not a match", gbk("中文"), "\xD0", "x", 1, -1, true, gbk("中文")},
      {"pair after a false hit", concatText(gbk("中"), Text("x\xD0y")), "\xD0y", "!", 1, -1, true,
       concatText(gbk("中"), Text("x!"))},
      // Only a one-byte search steps onto a lone lead byte at the end.
      {"lone lead byte dropped", "ab\xB0", "x", "y", 1, -1, true, "ab"},
      {"lone lead byte matched", "ab\xB0", "\xB0", "y", 1, -1, true, "aby"},
      {"lone lead byte kept by a longer search", "ab\xB0", "xy", "z", 1, -1, true, "ab\xB0"},
      {"lone lead byte kept after the count", "a,b\xB0", ",", ";", 1, 1, true, "a;b\xB0"},
  };
  // Example of start 2 on "aaaa": "a" is kept, the "aa" at 2 becomes "b", and the last "a" is
  // kept, giving "aba". A lone lead byte at the end is dropped by a one-byte search that misses
  // it, replaced when it matches, and kept by a longer search or once the count is used up.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(
        replaceText(row.text, row.sought, row.replacement, row.start, row.count, row.caseSensitive)
            .view(),
        row.expected.view());
  }
}

// splitText keeps empty pieces except a trailing one. Empty text gives no pieces and an empty
// delimiter gives the whole text. maxCount caps the number of pieces, and 0 or a negative value
// gives none.
TEST(TextTest, SplitTextKeepsEmptyPiecesButNoTrailingOne) {
  using Items = std::vector<std::string>;
  struct {
    const char* label;
    Text text;
    Text delimiter;
    std::optional<int> maxCount;
    Items expected;
  } rows[] = {
      {"empty text", "", ";", std::nullopt, {}},
      {"no delimiter in it", "a", ";", std::nullopt, {"a"}},
      {"delimiter only", ";", ";", std::nullopt, {""}},
      {"trailing delimiter", "a;b;", ";", std::nullopt, {"a", "b"}},
      {"empty middle piece", "a;;b", ";", std::nullopt, {"a", "", "b"}},
      {"leading delimiter", ";a", ";", std::nullopt, {"", "a"}},
      {"empty delimiter", "a\r\nb", "", std::nullopt, {"a\r\nb"}},
      {"header lines", "X: 1\r\nY: 2\r\n", "\r\n", std::nullopt, {"X: 1", "Y: 2"}},
      {"blank line", "a\r\n\r\nb", "\r\n", std::nullopt, {"a", "", "b"}},
      {"maxCount 2", "a,b,c", ",", 2, {"a", "b"}},
      {"maxCount beyond the pieces", "a,b,", ",", 3, {"a", "b"}},
      {"maxCount 0", "a,b", ",", 0, {}},
      {"negative maxCount", "a,b", ",", -1, {}},
      {"second half is no delimiter",
       gbk("中文"),
       "\xD0",
       std::nullopt,
       {std::string(gbk("中文").view())}},
      {"lone lead byte stays in the last piece", "a,\xB0", ",", std::nullopt, {"a", "\xB0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(itemsOf(splitText(row.text, row.delimiter, row.maxCount)), row.expected);
  }
  // With no delimiter given, "a,b" splits at the comma.
  EXPECT_EQ(itemsOf(splitText(Text("a,b"))), (Items{"a", "b"}));
}

// Blanks are the ASCII space and the full-width space A1 A1. Tabs and line breaks stay. A lone
// lead byte at the end is removed by both trimText and removeSpaces.
TEST(TextTest, BlanksAndCase) {
  // In "a\xB0\xA1\xA1" below, B0 A1 is one pair, so the last A1 is a lone lead byte and not half
  // of a full-width space. It is dropped, and nothing is trimmed as a blank.
  const Text wide = gbk("　");  // the full-width space, 161 161
  expectRows({
      {"trim spaces", trimText(Text("  a b  ")), "a b"},
      {"trim leaves tabs", trimText(Text("\ta ")), "\ta"},
      {"trim full-width", trimText(concatText(wide, Text("a"), wide)), "a"},
      {"trim blanks only", trimText(Text("   ")), ""},
      {"trim mixed blanks only", trimText(concatText(wide, Text(" "), wide)), ""},
      {"trim lone lead byte, blanks before it stay", trimText(Text(" a \xB0")), "a "},
      {"trim pair then lone 161", trimText(Text("a\xB0\xA1\xA1")), "a\xB0\xA1"},
      {"remove spaces", removeSpaces(Text("a = 1; b")), "a=1;b"},
      {"remove keeps tabs and breaks", removeSpaces(Text("a\t\r\nb c")), "a\t\r\nbc"},
      {"remove full-width", removeSpaces(concatText(Text("a"), wide, Text("b"))), "ab"},
      {"remove 161 161 across characters", removeSpaces(Text("x\xB0\xA1\xA1y")), "x\xB0\xA1\xA1y"},
      {"remove lone lead byte", removeSpaces(Text("a b\xB0")), "ab"},
      {"upper ascii", toUpper(Text("content-type")), "CONTENT-TYPE"},
      {"upper leaves double-byte", toUpper(concatText(gbk("中ａ"), Text("z"))),
       concatText(gbk("中ａ"), Text("Z"))},
      {"upper skips second halves", toUpper(Text("\x81\x61q")), "\x81\x61Q"},
      {"upper keeps lone lead byte", toUpper(Text("ab\xB0")), "AB\xB0"},
  });
}

// compareText returns -1, 0 or 1 and compares bytes as unsigned, so 0x7F < 0x80 and 中 (0xD6 first)
// sorts after "a". A prefix sorts first, and Text() equals Text("").
TEST(TextTest, ConcatAndCompare) {
  EXPECT_EQ(concatText(Text("a"), Text(), Text("b")).view(), "ab");
  struct {
    Text a;
    Text b;
    int expected;
  } rows[] = {
      {Text(), Text(""), 0}, {"a", "b", -1},    {"ab", "a", 1},       {"a", "ab", -1},
      {gbk("中"), "a", 1},   {"abc", "abc", 0}, {"\x7F", "\x80", -1}, {"a\xFF", "a\x01", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.a.view() << " vs " << row.b.view());
    EXPECT_EQ(compareText(row.a, row.b), row.expected);
  }
}

// Doubles get up to 13 significant digits with trailing zeros dropped. From 1e13 up, and below
// 1e-4, the form is scientific with a signed three-digit exponent. Rounding to 13 digits can carry
// into that form: 9999999999999.5 becomes 1e+013. Negative zero prints as "0".
TEST(TextTest, NumbersAsText) {
  expectRows({
      {"int 0", toText(0), "0"},
      {"int -12", toText(-12), "-12"},
      {"int min", toText(INT_MIN), "-2147483648"},
      {"2", toText(2.0), "2"},
      {"2.5", toText(2.5), "2.5"},
      {"-3", toText(-3.0), "-3"},
      {"0.1", toText(0.1), "0.1"},
      {"1/3", toText(1.0 / 3.0), "0.3333333333333"},
      {"2/3 rounds", toText(2.0 / 3.0), "0.6666666666667"},
      {"13-digit whole", toText(1234567890123.0), "1234567890123"},
      {"1e13", toText(1e13), "1e+013"},
      {"rounds up to 1e13", toText(9999999999999.5), "1e+013"},
      {"1e-5", toText(0.00001), "1e-005"},
      {"1e-4 stays plain", toText(0.0001), "0.0001"},
      {"small with digits", toText(0.00012345), "0.00012345"},
      {"negative exponent", toText(-2.5e-10), "-2.5e-010"},
      {"three-digit exponent", toText(1e100), "1e+100"},
      {"largest double", toText(1.7976931348623157e308), "1.797693134862e+308"},
      {"123456.5", toText(123456.5), "123456.5"},
      {"negative zero", toText(-0.0), "0"},
  });
}

// toInteger skips leading whitespace and the full-width space, takes one optional ASCII or
// full-width sign, then ASCII or full-width digits up to the first other character. The sign must
// touch the digits ("- 5" gives 0). The value wraps modulo 2^32: 2147483648 gives INT_MIN,
// 4294967297 gives 1, and -4294967295 gives 1.
TEST(TextTest, ToIntegerNarrowsFullWidthAndWrapsAround) {
  struct {
    Text text;
    std::int32_t expected;
  } rows[] = {
      {"", 0},
      {" 42 pages", 42},
      {"+7", 7},
      {"x1", 0},
      {"abc", 0},
      {"-", 0},
      {" +x", 0},
      {" 12abc", 12},
      {"\t\r\n\v\f 9", 9},
      {"- 5", 0},
      {"-2147483648", INT_MIN},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MIN},
      {"4294967296", 0},
      {"4294967297", 1},
      {"-4294967295", 1},
      {gbk("１２"), 12},
      {gbk("－５"), -5},
      {gbk("＋３"), 3},
      {concatText(gbk("　"), gbk("７")), 7},  // full-width space, then a digit
      {gbk("２１４７４８３６４８"), INT_MIN},
      {"12\xB0", 12},   // lone lead byte at the end
      {"\x81\x31", 0},  // a pair whose second half looks like "1"
      {concatText(Text("3"), gbk("中"), Text("4")), 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.text.view());
    EXPECT_EQ(toInteger(row.text), row.expected);
  }
}

// bytesMid clips start up to 1 before counting, so start -1 with n 2 gives the first two bytes,
// not one. n below 1, or a start past the end, gives nothing.
TEST(TextTest, BytesAndBlanks) {
  const ByteArray oneTwoThree(std::string_view("\x01\x02\x03"));
  struct {
    int start;
    int n;
    std::string expected;
  } mids[] = {
      {2, 5, "\x02\x03"},     {4, 1, ""},     {-1, 2, "\x01\x02"},
      {0, 2, "\x01\x02"},     {1, -1, ""},    {INT_MIN, INT_MAX, "\x01\x02\x03"},
      {INT_MAX, INT_MAX, ""}, {3, 1, "\x03"},
  };
  for (const auto& row : mids) {
    SCOPED_TRACE(testing::Message() << "bytesMid start " << row.start << " n " << row.n);
    EXPECT_EQ(str(bytesMid(oneTwoThree, row.start, row.n)), row.expected);
  }
  EXPECT_EQ(bytesLength(oneTwoThree), 3);
  EXPECT_EQ(bytesLength(ByteArray()), 0);
  EXPECT_EQ(str(toBytes(Text("ab"))), "ab");
  EXPECT_TRUE(toBytes(Text()).empty());
  // toByte keeps the low 8 bits: 300 - 256 = 44, and -1 gives 255.
  EXPECT_EQ(toByte(300), 44);
  EXPECT_EQ(toByte(256), 0);
  EXPECT_EQ(toByte(-1), 255);

  // A negative count gives an empty result. blankBytes fills with zero bytes and blankText with
  // spaces.
  EXPECT_TRUE(blankBytes(0).empty());
  EXPECT_TRUE(blankBytes(-3).empty());
  EXPECT_EQ(str(blankBytes(3)), std::string(3, '\0'));
  EXPECT_TRUE(blankText(-3).empty());
  EXPECT_EQ(blankText(3).view(), "   ");

  const ByteArray oneTwo(std::string_view("\x01\x02"));
  // Byte arrays keep zero bytes when joined, unlike Text.
  EXPECT_EQ(str(concatBytes(ByteArray(), oneTwo)), "\x01\x02");
  EXPECT_EQ(str(concatBytes(oneTwo, ByteArray(std::string_view("\0", 1)), oneTwo)),
            std::string("\x01\x02\0\x01\x02", 5));
  EXPECT_TRUE(bytesEqual(ByteArray(), ByteArray()));
  EXPECT_FALSE(bytesEqual(oneTwo, oneTwoThree));
  EXPECT_FALSE(bytesEqual(oneTwo, ByteArray(std::string_view("\x01\x03"))));
}

// elementAt returns a reference, so an element can be assigned through it. Index 1 is the first
// element.
TEST(TextTest, ArraysAreNumberedFromOne) {
  TextArray array;
  appendItem(array, Text("x"));
  ASSERT_EQ(arraySize(array), 1);
  EXPECT_EQ(elementAt(array, 1).view(), "x");
  appendItem(array, Text());
  elementAt(array, 2) = Text("y");
  const TextArray& view = array;
  EXPECT_EQ(elementAt(view, 2).view(), "y");
  EXPECT_EQ(elementAt(view, 1).view(), "x");
  clearArray(array);
  EXPECT_EQ(arraySize(array), 0);

  ByteArray bytes = blankBytes(2);
  elementAt(bytes, 2) = 200;
  EXPECT_EQ(arraySize(bytes), 2);
  EXPECT_EQ(elementAt(static_cast<const ByteArray&>(bytes), 2), 200);
}

// Long enough to fill more than one chunk of storage, so the edges between
// chunks, copies of filled chunks and storage used again are all met.
TEST(TextTest, LongArraysKeepTheirOrderAndCopiesStayApart) {
  // Two chunks of items, plus one appended below, so storage grows past a second chunk edge.
  const int n = 2 * static_cast<int>(TextArray::kChunkItems);
  std::vector<std::string> expected;
  TextArray array;
  for (int i = 1; i <= n; ++i) {
    expected.push_back(std::to_string(i));
    appendItem(array, Text(expected.back().c_str()));
  }
  // Its own element, appended when a new chunk must be added for it.
  appendItem(array, elementAt(array, 1));
  expected.push_back("1");
  // The item appended from index 1 is taken by reference while the new chunk is added, and it must
  // still read "1".
  ASSERT_EQ(arraySize(array), n + 1);
  EXPECT_EQ(itemsOf(array), expected);
  // Spot checks at 1024, 1025, n and n + 1. The last one is the element copied from index 1.
  for (const int index : {1024, 1025, n, n + 1}) {
    EXPECT_EQ(elementAt(array, index).view(), expected[static_cast<std::size_t>(index) - 1]);
  }

  // The copy is deep: writing and appending through copy leaves array unchanged.
  TextArray copy = array;
  elementAt(copy, 1025) = Text("changed");
  appendItem(copy, Text("more"));
  EXPECT_EQ(itemsOf(array), expected);
  EXPECT_EQ(arraySize(copy), n + 2);
  // Assigning the shorter array over copy, which has n + 2 items, leaves exactly array's n + 1
  // items.
  copy = array;
  EXPECT_EQ(itemsOf(copy), expected);

  TextArray moved = std::move(copy);
  EXPECT_EQ(itemsOf(moved), expected);

  // Emptied storage is handed to the next array without its old items.
  clearArray(array);
  clearArray(moved);
  EXPECT_TRUE(itemsOf(array).empty());
  // next may receive storage that was just cleared, and must show only its own item.
  TextArray next;
  appendItem(next, Text("fresh"));
  appendItem(array, Text("again"));
  EXPECT_EQ(itemsOf(next), std::vector<std::string>{"fresh"});
  EXPECT_EQ(itemsOf(array), std::vector<std::string>{"again"});
}

// modulo keeps the sign of the dividend and allows fractions: -7 mod 3 = -1, 7 mod -3 = 1, 7.5 mod
// 2 = 1.5.
TEST(TextTest, IntegerArithmetic) {
  struct {
    double x;
    double y;
    double expected;
  } remainders[] = {
      {10, 3, 1}, {2, 3, 2}, {-7, 3, -1}, {7, -3, 1}, {7.5, 2, 1.5}, {-0.5, 1, -0.5},
  };
  for (const auto& row : remainders) {
    SCOPED_TRACE(testing::Message() << row.x << " mod " << row.y);
    EXPECT_EQ(modulo(row.x, row.y), row.expected);
  }

  // bitAnd takes two or more operands: -1 & 0x0F0F & 0x00FF = 0x000F.
  EXPECT_EQ(bitAnd(255, 15), 15);
  EXPECT_EQ(bitAnd(-1, 0x0F0F, 0x00FF), 0x000F);
  // The shift count is taken modulo 32: 33 acts as 1, 32 as 0, and -1 as 31, so 1 << -1 is
  // INT_MIN. The right shift keeps the sign: -8 >> 1 = -4 and INT_MIN >> 31 = -1. 256 >> -28
  // shifts by 4 and gives 16. Bits shifted out on the left are lost: 0x40000000 << 2 = 0.
  struct {
    bool left;
    std::int32_t value;
    int n;
    std::int32_t expected;
  } shifts[] = {
      {false, 200, 2, 50},
      {true, 3, 4, 48},
      {true, 1, 33, 2},
      {true, 1, 32, 1},
      {true, 1, 31, INT_MIN},
      {true, 1, -1, INT_MIN},
      {true, -1, 4, -16},
      {true, 0x40000000, 2, 0},
      {false, -8, 1, -4},
      {false, INT_MIN, 31, -1},
      {false, INT_MIN, 32, INT_MIN},
      {false, 256, -28, 16},
      {false, INT_MAX, 30, 1},
  };
  for (const auto& row : shifts) {
    SCOPED_TRACE(testing::Message() << row.value << (row.left ? " << " : " >> ") << row.n);
    EXPECT_EQ(row.left ? shiftLeft(row.value, row.n) : shiftRight(row.value, row.n), row.expected);
  }
}

}  // namespace
}  // namespace vendrake
