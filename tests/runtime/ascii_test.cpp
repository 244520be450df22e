#include "runtime/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace vendrake {
namespace {

// The C library's classification in the "C" locale, which the program never
// changes for <cctype>, is the reference for ASCII; nothing from 0x80 up is a
// letter or digit here, whatever the unit's type.
template <class C>
void expectAsciiClassification(C unit, int value) {
  SCOPED_TRACE(value);
  const bool ascii = value >= 0 && value < 0x80;
  EXPECT_EQ(isAsciiDigit(unit), ascii && std::isdigit(value) != 0);
  EXPECT_EQ(isAsciiAlpha(unit), ascii && std::isalpha(value) != 0);
  EXPECT_EQ(isAsciiAlphanumeric(unit), ascii && std::isalnum(value) != 0);
  EXPECT_EQ(static_cast<int>(toAsciiLower(unit)), ascii ? std::tolower(value) : value);
  EXPECT_EQ(static_cast<int>(toAsciiUpper(unit)), ascii ? std::toupper(value) : value);
}

TEST(AsciiTest, ClassifiesAndFoldsOnlyAsciiForEveryUnitType) {
  for (int value = 0; value < 256; ++value) {
    expectAsciiClassification(static_cast<unsigned char>(value), value);
    // A byte of 0x80 and above is negative as a (signed) char.
    expectAsciiClassification(static_cast<char>(value), static_cast<char>(value));
    expectAsciiClassification(static_cast<signed char>(value), static_cast<signed char>(value));
  }
  for (int value = 0; value <= 0xFFFF; value += value < 0x100 ? 1 : 0x61) {
    expectAsciiClassification(static_cast<char16_t>(value), value);
  }
  // The fullwidth letters and digits, and the Kelvin sign, are not ASCII.
  for (const char16_t unit : {u'Ａ', u'ａ', u'０', u'\u212A'}) {
    expectAsciiClassification(unit, unit);
  }
}

TEST(AsciiTest, StringHelpersLeaveBytesBeyondAsciiAlone) {
  // Latin-1 "Á" and "á" differ by the same bit as "A" and "a", and GBK pairs
  // hold bytes in the letter range after a lead byte: none of them folds.
  EXPECT_TRUE(equalsIgnoringAsciiCase("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("\xC1", "\xE1"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("ab", "abc"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("@[", "`{"));
  EXPECT_EQ(asciiLowered("API.Bilibili.COM \xC1\xB0\x41"), "api.bilibili.com \xC1\xB0\x61");

  EXPECT_TRUE(startsWithIgnoringAsciiCase("HTTPS://x", "https://"));
  EXPECT_FALSE(startsWithIgnoringAsciiCase("http", "https://"));
  EXPECT_TRUE(startsWithIgnoringAsciiCase("any", ""));
  EXPECT_TRUE(endsWithIgnoringAsciiCase("www.BILIBILI.com", "bilibili.com"));
  EXPECT_FALSE(endsWithIgnoringAsciiCase("com", "bilibili.com"));

  // Spaces and tabs only: line ends and the full-width space stay.
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } rows[] = {
      {" \t value \t ", "value"},
      {"\r\nvalue\r\n", "\r\nvalue\r\n"},
      {"\xA1\xA1value\xA1\xA1", "\xA1\xA1value\xA1\xA1"},
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    EXPECT_EQ(trimAsciiBlanks(row.text), row.trimmed);
  }
}

}  // namespace
}  // namespace vendrake
