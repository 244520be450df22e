#include "runtime/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "tests/support/icu_reference.h"

namespace vendrake {
namespace {

const char* icuName(int codePage) { return codePage == kUtf8CodePage ? "UTF-8" : "windows-936"; }

TEST(CodePageTest, CountThenConvertFollowsThePlatformContract) {
  // Length -1 reads through the terminating zero and counts it.
  EXPECT_EQ(multiByteToWideChar(kUtf8CodePage, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(multiByteToWideChar(kUtf8CodePage, "\xE4\xB8\xAD\xE6\x96\x87", -1, nullptr, 0), 3);
  EXPECT_EQ(multiByteToWideChar(kUtf8CodePage, "abc", 3, nullptr, 0), 3);
  char16_t wide[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(multiByteToWideChar(kUtf8CodePage, "\xE4\xB8\xAD\xE6\x96\x87", -1, wide, 4), 3);
  EXPECT_EQ(std::u16string_view(wide, 3), std::u16string_view(u"中文\0", 3));

  EXPECT_EQ(wideCharToMultiByte(kGbkCodePage, u"中文", -1, nullptr, 0), 5);
  EXPECT_EQ(wideCharToMultiByte(kUtf8CodePage, u"中文", -1, nullptr, 0), 7);
  EXPECT_EQ(wideCharToMultiByte(kLocalCodePage, u"ab", 2, nullptr, 0), 2);
  char narrow[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(wideCharToMultiByte(kGbkCodePage, u"中文", -1, narrow, 5), 5);
  EXPECT_EQ(std::string_view(narrow, 5), std::string_view("\xD6\xD0\xCE\xC4\0", 5));

  struct Failure {
    const char* what;
    int result;
  };
  const Failure failures[] = {
      {"no input", multiByteToWideChar(kUtf8CodePage, nullptr, -1, nullptr, 0)},
      {"no wide input", wideCharToMultiByte(kGbkCodePage, nullptr, -1, nullptr, 0)},
      {"length 0", multiByteToWideChar(kUtf8CodePage, "abc", 0, nullptr, 0)},
      {"length below -1", multiByteToWideChar(kUtf8CodePage, "abc", -2, nullptr, 0)},
      {"unknown code page", multiByteToWideChar(1252, "abc", -1, nullptr, 0)},
      {"unknown target code page", wideCharToMultiByte(437, u"abc", -1, nullptr, 0)},
      {"no room, ASCII", multiByteToWideChar(kUtf8CodePage, "abc", -1, wide, 3)},
      {"no room, converted", multiByteToWideChar(kUtf8CodePage, "\xE4\xB8\xAD!", -1, wide, 2)},
      {"no room, encoded", wideCharToMultiByte(kGbkCodePage, u"中文", -1, narrow, 4)},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.what);
    EXPECT_EQ(failure.result, 0);
  }
}

TEST(CodePageTest, ConvertsEverythingAroundWhatItCannotRepresent) {
  struct Row {
    const char* what;
    std::string_view utf8;
    std::u16string_view wide;
    std::string_view gbk;
  };
  const Row rows[] = {
      {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", u"中文", "\xD6\xD0\xCE\xC4"},
      {"euro sign at 0x80",
       "a\xE2\x82\xAC"
       "b",
       u"a€b",
       "a\x80"
       "b"},
      {"emoji outside GBK", "\xE4\xB8\xAD\xF0\x9F\x98\x80\xE6\x96\x87", u"中😀文",
       "\xD6\xD0?\xCE\xC4"},
      {"CJK beyond the first plane", "x\xF0\xA3\x8E\xB4y", u"x\U000233B4y", "x?y"},
      {"invalid byte", "\xE4\xB8\xAD\xFF\xE6\x96\x87", u"中\uFFFD文", "\xD6\xD0?\xCE\xC4"},
      {"truncated sequence",
       "a\xE4\xB8"
       "b",
       u"a\uFFFDb", "a?b"},
      {"byte-order mark", "\xEF\xBB\xBFok", u"\uFEFFok", "?ok"},
      {"ignorable characters",
       "a\xE2\x80\x8B\xC2\xAD"
       "b",
       u"a\u200B\u00ADb", "a??b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::u16string wide = toWide(row.utf8, kUtf8CodePage);
    EXPECT_EQ(wide, row.wide);
    const ByteString narrow = fromWide(wide, kGbkCodePage);
    EXPECT_EQ(std::string_view(narrow.data(), narrow.size()), row.gbk);
    EXPECT_EQ(gbk(row.utf8).view(), row.gbk);
  }
  // Ill-formed GBK and UTF-16 take the same way: U+FFFD, "?", never SUB (0x1A).
  EXPECT_EQ(wideFromText(Text("ab\xD6")), u"ab\uFFFD");
  EXPECT_EQ(textFromWide(u"a\xD800"
                         "b")
                .view(),
            "a?b");
  const ByteString lone = fromWide(u"a\xDC00", kUtf8CodePage);
  EXPECT_EQ(std::string_view(lone.data(), lone.size()), "a\xEF\xBF\xBD");
  // The euro sign and the local code page hold both ways.
  EXPECT_EQ(toWide("\x80", kLocalCodePage), u"€");
  EXPECT_EQ(utf8FromText(Text("\xD6\xD0\x80")), "中€");
}

TEST(CodePageTest, AsciiShortcutAgreesWithTheConverter) {
  // Runs of ASCII before, across and after the 32-byte blocks the shortcut
  // tests at once, then non-ASCII: the whole must equal its parts converted
  // apart. "\x81\x40" is one GBK character whose second byte is ASCII "@".
  const std::string ascii33(33, 'q');
  const std::string ascii64 = std::string(64, 'w');
  const std::string texts[] = {
      ascii33 + "\xD6\xD0" + "tail",
      ascii64 + "\x81\x40" + ascii33,
      "abc\x81\x40",
      std::string("\x7F\x01 ~", 4) + "\xCE\xC4",
      "\xD6\xD0" + ascii64,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::u16string pieces;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t length =
          static_cast<unsigned char>(text[start]) >= 0x80 ? 2 : 1;  // GBK pairs
      pieces += toWide(text.substr(start, length), kGbkCodePage);
      start += length;
    }
    const std::u16string whole = toWide(text, kGbkCodePage);
    EXPECT_EQ(whole, pieces);
    const ByteString back = fromWide(whole, kGbkCodePage);
    EXPECT_EQ(std::string_view(back.data(), back.size()), text);
    EXPECT_EQ(multiByteToWideChar(kGbkCodePage, text.c_str(), -1, nullptr, 0),
              static_cast<int>(whole.size()) + 1);
  }
  EXPECT_EQ(toWide("\x81\x40", kGbkCodePage), u"\u4E02");
}

TEST(CodePageTest, ConversionEqualsICUsWholeTextRoute) {
  // Both overloads of convertBetween must give what ICU gives converting the
  // whole text through UTF-16 in one call each way, replacements included.
  // The program converts a stretch of non-ASCII text through a 4K-unit pivot
  // into 16 KiB pieces: stretches longer than either must keep the
  // converter's state from one piece to the next. GBK to UTF-8 can also
  // outgrow the room first guessed (the euro sign is one GBK byte and three
  // UTF-8 bytes).
  std::string hanziUtf8;
  std::string hanziGbk;
  for (int i = 0; i < 10000; ++i) {
    hanziUtf8 += i % 2 == 0 ? "\xE4\xB8\xAD" : "\xE6\x96\x87";  // 中文
    hanziGbk += i % 2 == 0 ? "\xD6\xD0" : "\xCE\xC4";
  }
  std::string mixedUtf8;
  for (int i = 0; i < 3000; ++i)
    mixedUtf8 += "\xE4\xB8\xAD\xF0\x9F\x98\x82\xE6\x96\x87\xEF\xBB\xBF";
  struct Row {
    const char* what;
    std::string bytes;
    int from;
    int to;
  };
  const Row rows[] = {
      {"ASCII", "plain ASCII", kUtf8CodePage, kGbkCodePage},
      {"Chinese, emoji, byte-order mark", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x82 \xEF\xBB\xBF",
       kUtf8CodePage, kGbkCodePage},
      {"ill-formed UTF-8", "bad \xE4\xB8 then \xFF and \xC0\x80 end", kUtf8CodePage, kGbkCodePage},
      {"GBK pair, lone 0x81, 0xFF, euro", "\xD6\xD0\x81 \xFF\x80", kGbkCodePage, kUtf8CodePage},
      // ASCII runs are copied apart from ICU: trail bytes in the ASCII range,
      // the lone bytes 0x80 and 0xFF before a pair, characters cut short
      // before a long ASCII run, and text that starts and ends outside ASCII.
      {"GBK around long ASCII runs",
       "\x80\x81" + std::string(40, '@') + "\xFF\x81" + std::string(40, '~') + "\x81\x20" +
           std::string(40, 'z') + "\x81",
       kGbkCodePage, kUtf8CodePage},
      {"UTF-8 cut short around ASCII runs",
       "\xE4\xB8" + std::string(40, 'a') + "\xF0\x9F" + std::string(3, 'b') + "\xE4\xB8\xAD",
       kUtf8CodePage, kGbkCodePage},
      // One stretch without ASCII, longer than a piece and the pivot.
      {"6,000 euro signs to UTF-8", std::string(6000, '\x80'), kGbkCodePage, kUtf8CodePage},
      {"10,000 Chinese characters to GBK", hanziUtf8, kUtf8CodePage, kGbkCodePage},
      {"10,000 Chinese characters to UTF-8", hanziGbk, kGbkCodePage, kUtf8CodePage},
      {"Chinese, emoji and ignorables to GBK", mixedUtf8, kUtf8CodePage, kGbkCodePage},
      {"the same after ASCII", "head " + hanziGbk + " tail", kGbkCodePage, kUtf8CodePage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string expected = reference::convert(row.bytes, icuName(row.from), icuName(row.to));
    const ByteString copied = convertBetween(row.bytes, row.from, row.to);
    ByteString input(row.bytes.data(), row.bytes.size());
    const ByteString inPlace = convertBetween(std::move(input), row.from, row.to);
    EXPECT_EQ(std::string_view(copied.data(), copied.size()), expected);
    EXPECT_EQ(std::string_view(inPlace.data(), inPlace.size()), expected);
  }
  EXPECT_EQ(convertBetween(std::string(6000, '\x80'), kGbkCodePage, kUtf8CodePage).size(), 18000u);
  EXPECT_TRUE(convertBetween(std::string_view("abc"), 1252, kGbkCodePage).empty());
}

TEST(CodePageTest, ConversionInTheInputsOwnStorageEqualsTheCopyingOne) {
  // Long enough for many pieces, with characters cut at the pieces' ends;
  // GBK to UTF-8 outgrows its input, so that part goes into new storage.
  std::string mixed;
  for (int i = 0; i < 9000; ++i) {
    mixed += i % 7 == 0 ? "a\xE4\xB8\xAD\xF0\x9F\x98\x82\xFF"
                        : "\xE4\xB8\xAD"
                          "bc";
  }
  struct Row {
    std::string bytes;
    int from;
    int to;
  };
  const Row rows[] = {
      {mixed, kUtf8CodePage, kGbkCodePage},
      {"bad \xE4\xB8 then \xFF and \xC0\x80 end \xE4", kUtf8CodePage, kGbkCodePage},
      {"plain " + std::string(40000, '\x80') + " tail", kGbkCodePage, kUtf8CodePage},
      {"", kUtf8CodePage, kGbkCodePage},
      {"abc", 1252, kGbkCodePage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes.substr(0, 40));
    const ByteString copied = convertBetween(row.bytes, row.from, row.to);
    ByteString input(row.bytes.data(), row.bytes.size());
    const ByteString inPlace = convertBetween(std::move(input), row.from, row.to);
    EXPECT_EQ(std::string_view(inPlace.data(), inPlace.size()),
              std::string_view(copied.data(), copied.size()));
    EXPECT_TRUE(input.empty());
  }
}

TEST(CodePageTest, EveryGbkCharacterIsOneUnitThatComesBackTheSame) {
  // What RegexObject relies on to match on GBK bytes: a byte below 0x81, and
  // 0xFF, is one character; a lead byte 0x81-0xFE with a trail byte 0x40-0x7E
  // or 0x80-0xFE is one character, one UTF-16 unit that is no ASCII unit,
  // nor one a caseless ASCII letter matches (the Kelvin sign, the long s);
  // each comes back as the same bytes. A lead byte without a trail byte
  // decodes to U+FFFD, which comes back as "?".
  SCOPED_TRACE(reference::icuVersionNote());
  std::string pairs;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      pairs += static_cast<char>(lead);
      pairs += static_cast<char>(trail);
    }
  }
  const std::u16string units = toWide(pairs, kGbkCodePage);
  ASSERT_EQ(units.size(), pairs.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit < 0x80 || unit == u'\u212A' || unit == u'\u017F' || unit == u'\uFFFD' ||
        (unit >= 0xD800 && unit <= 0xDFFF)) {
      ADD_FAILURE() << "pair " << i << " decodes to " << static_cast<int>(unit);
    }
  }
  const ByteString back = fromWide(units, kGbkCodePage);
  EXPECT_TRUE(std::string_view(back.data(), back.size()) == pairs);

  std::string singles;
  for (int byte = 1; byte <= 0x80; ++byte) singles += static_cast<char>(byte);
  singles += '\xFF';
  const std::u16string singleUnits = toWide(singles, kGbkCodePage);
  ASSERT_EQ(singleUnits.size(), singles.size());
  EXPECT_EQ(singleUnits[0x7F], u'\u20AC');
  const ByteString singlesBack = fromWide(singleUnits, kGbkCodePage);
  EXPECT_TRUE(std::string_view(singlesBack.data(), singlesBack.size()) == singles);

  EXPECT_EQ(toWide("\x81\"\x81", kGbkCodePage), u"\uFFFD\"\uFFFD");
}

}  // namespace
}  // namespace vendrake
