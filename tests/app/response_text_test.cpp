/*
 * Checks the reply-text conversions against fixed byte rows: UTF-8 bodies turned into local GBK
 * bytes, text widened to two-byte units with a zero unit at the end, and wide units encoded back
 * under a code page. Real reply files, when present, are converted and compared with an ICU
 * reference conversion. They are then matched with commentPattern() through RegexObject to count
 * their comment records. A last test pins which groups that pattern captures and where its message
 * group stops.
 */
#include "app/response_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/comment_collection.h"
#include "pattern/regex_object.h"
#include "tests/support/fixtures.h"
#include "tests/support/icu_reference.h"
#include "tests/support/text_print.h"

namespace vendrake {

namespace {

using namespace std::string_view_literals;

// Each row pairs UTF-8 input with its expected local bytes. A character the local code page cannot
// hold (the emoji, the byte-order mark) becomes one '?'. So does each invalid or cut-short
// sequence: the two invalid bytes give two '?', and the truncated two-byte start gives one.
TEST(ResponseTextTest, Utf8ToLocalKeepsEveryCharacterGbkHas) {
  struct Row {
    const char* what;
    std::string_view utf8;
    std::string_view gbk;
  };
  const Row rows[] = {
      {"empty", "", ""},
      {"ASCII byte for byte", "{\"a\":1}\t\r\n ~\x7F\x01", "{\"a\":1}\t\r\n ~\x7F\x01"},
      {"two Chinese characters", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
      {"emoji among them", "\xE4\xB8\xAD\xF0\x9F\x98\x80\xE6\x96\x87", "\xD6\xD0?\xCE\xC4"},
      {"invalid bytes mid-text",
       "a\xFF\xFE"
       "b\xE4\xB8"
       "c",
       "a??b?c"},
      {"byte-order mark kept", "\xEF\xBB\xBF{}", "?{}"},
      {"euro sign",
       "\xE2\x82\xAC"
       "5",
       "\x80"
       "5"},
  };
  // The ICU version note is attached to every failure reported by the rows below.
  SCOPED_TRACE(reference::icuVersionNote());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(utf8ToLocal(Text(row.utf8)).view(), row.gbk);
  }
  // A reply body ends, as Text, at its first zero byte.
  EXPECT_EQ(utf8ToLocal(toText(ByteArray("ok\xE4\xB8\xAD\0tail"sv))).view(), "ok\xD6\xD0");
}

// Each 16-bit unit is written low byte first, and a character outside the basic plane takes two
// units. Every non-empty result closes with two zero bytes, so "abc" gives 3 units plus the zero
// unit, 8 bytes. The empty row yields no bytes at all, not even the zero unit.
TEST(ResponseTextTest, WideTextIsLowByteFirstWithItsZeroUnit) {
  struct Row {
    const char* what;
    std::string_view text;
    int codePage;
    std::string_view wide;
  };
  const Row rows[] = {
      {"three letters", "abc", kUtf8CodePage, "a\0b\0c\0\0\0"sv},
      {"UTF-8 character", "\xE4\xB8\xAD", kUtf8CodePage, "\x2D\x4E\0\0"sv},
      {"emoji as a surrogate pair", "\xF0\x9F\x98\x80", kUtf8CodePage, "\x3D\xD8\x00\xDE\0\0"sv},
      {"GBK character", "\xD6\xD0", kGbkCodePage, "\x2D\x4E\0\0"sv},
      {"empty", "", kUtf8CodePage, ""sv},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ByteArray wide = decodeToWide(Text(row.text), row.codePage);
    EXPECT_EQ(wide.view(), row.wide);
    // Every result, the empty one included, holds whole units, so its byte length is even.
    EXPECT_EQ(bytesLength(wide) % 2, 0);
  }
  EXPECT_EQ(decodeToWide(Text("abc")).view(), "a\0b\0c\0\0\0"sv);  // UTF-8 when not given
}

// Reading stops at the first unit whose two bytes are both zero; a single zero byte inside a unit
// does not end it. Without a zero unit, reading ends with the array. A dangling odd byte is
// dropped, so "a\0b" reads only "a". A code page other than the two constants yields empty text.
TEST(ResponseTextTest, EncodeFromWideReadsUpToTheZeroUnit) {
  struct Row {
    const char* what;
    std::string_view wide;
    int codePage;
    std::string_view text;
  };
  const Row rows[] = {
      {"GBK", "\x2D\x4E\x87\x65\0\0"sv, kGbkCodePage, "\xD6\xD0\xCE\xC4"},
      {"UTF-8", "\x2D\x4E\0\0"sv, kUtf8CodePage, "\xE4\xB8\xAD"},
      {"stops at the first zero unit", "a\0\0\0b\0\0\0"sv, kGbkCodePage, "a"},
      {"a zero byte inside a unit is no end", "\x00\x4E\0\0"sv, kUtf8CodePage, "\xE4\xB8\x80"},
      {"missing zero unit ends at the array", "a\0b\0"sv, kGbkCodePage, "ab"},
      {"odd trailing byte ignored", "a\0b"sv, kGbkCodePage, "a"},
      {"empty", ""sv, kGbkCodePage, ""},
      {"only the zero unit", "\0\0"sv, kGbkCodePage, ""},
      {"unknown code page", "a\0\0\0"sv, 1252, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(encodeFromWide(ByteArray(row.wide), row.codePage).view(), row.text);
  }
  // Without a code page the local one, GBK, is meant.
  EXPECT_EQ(encodeFromWide(ByteArray("\x2D\x4E\0\0"sv)).view(), "\xD6\xD0");
}

// GTEST_SKIP returns from the test body, so one absent file skips the remaining rows as well.
TEST(ResponseTextTest, RealRepliesYieldEveryCommentRecord) {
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
    const Text reply = utf8ToLocal(toText(ByteArray(body)));
    // The whole reply must agree byte for byte with ICU's windows-936 conversion before the
    // pattern runs over it.
    EXPECT_EQ(reply.view(), reference::convert(body, "UTF-8", "windows-936"));
    RegexObject regex;
    // Each match of commentPattern() over the converted reply counts as one record; the expected
    // counts are fixed per file.
    regex.create(commentPattern(), reply);
    EXPECT_EQ(regex.matchCount(), row.records);
  }
}

// Groups 1 to 4 of the single match hold mid, uname, sex and message, in that order. The second
// row shows an escaped quote followed by a comma cutting the message short, so the backslash is
// its last character.
TEST(ResponseTextTest, CommentPatternGroupsEndAtTheirFirstClosingQuote) {
  struct Row {
    const char* subject;
    const char* message;
  };
  // The message ends at the first quote followed by a comma, also when that
  // quote is escaped in the reply.
  const Row rows[] = {
      {R"({"member":{"mid":"1","uname":"a","sex":"b","sign":""},"content":{"message":"hi","members":[]}})",
       "hi"},
      {R"({"member":{"mid":"1","uname":"a","sex":"b","sign":""},"content":{"message":"say \",then","members":[]}})",
       R"(say \)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.subject);
    RegexObject regex;
    regex.create(commentPattern(), Text(row.subject));
    // Asserted rather than expected, because the sub-match reads below address match 1.
    ASSERT_EQ(regex.matchCount(), 1);
    EXPECT_EQ(regex.subMatchText(1, 1).view(), "1");
    EXPECT_EQ(regex.subMatchText(1, 2).view(), "a");
    EXPECT_EQ(regex.subMatchText(1, 3).view(), "b");
    EXPECT_EQ(regex.subMatchText(1, 4).view(), row.message);
  }
}

}  // namespace
}  // namespace vendrake
