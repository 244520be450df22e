#pragma once

// Code-page conversion between byte texts and UTF-16, on ICU converters: how
// Chinese constants become GBK, replies turn from UTF-8 into GBK, and Texts
// cross to the toolkit and the regular-expression engine.
//
//   static const Text caption = gbk("继续采集");  // a constant, written in UTF-8
//   Text reply = convertText(std::move(body), kUtf8CodePage, kGbkCodePage);
//   const std::u16string units = wideFromText(reply);
//
// Code pages: 65001 UTF-8, 936 GBK as the desktop platform has it (0x80 is
// the euro sign), 0 the local code page, which is GBK. Conversions never
// fail on bad input: ill-formed bytes become U+FFFD, characters a code page
// lacks become "?" (byte 63).

#include <string>
#include <string_view>

#include "runtime/text.h"

namespace vendrake {

inline constexpr int kLocalCodePage = 0;
inline constexpr int kGbkCodePage = 936;
inline constexpr int kUtf8CodePage = 65001;

// Count-then-convert pair in the manner of the platform's functions. A
// length of -1 reads up to and including the first zero and counts that zero
// in the result. With outSize 0 nothing is written and the needed size is
// returned. Returns 0 on failure (unknown code page, null input, no room).
int multiByteToWideChar(int codePage, const char* bytes, int length, char16_t* out, int outUnits);
int wideCharToMultiByte(int codePage, const char16_t* units, int length, char* out, int outBytes);

// Whole-text conveniences built on the same converters.
std::u16string toWide(std::string_view bytes, int codePage);
ByteString fromWide(std::u16string_view units, int codePage);

// bytes from one code page straight into another, in one pass through a small
// UTF-16 buffer: the result of toWide then fromWide, with the same
// replacements, without the whole text ever held as UTF-16. Empty when a code
// page is unknown.
ByteString convertBetween(std::string_view bytes, int fromCodePage, int toCodePage);
// The same conversion over bytes' own storage: the result is written where
// input was already read, as long as it keeps behind the input (from UTF-8 to
// GBK it always does: no character comes out longer than it went in), and
// only the part that would overtake it takes new storage. A reply of
// megabytes is thus converted without a second buffer of its size.
ByteString convertBetween(ByteString&& bytes, int fromCodePage, int toCodePage);

// text from one code page into another, in its own storage (as above): the
// Text that the same conversion of its bytes would give, found without a
// further search for a byte 0. Empty when a code page is unknown.
Text convertText(Text&& text, int fromCodePage, int toCodePage);

// Texts as they cross to UTF-16 objects (GBK <-> UTF-16).
std::u16string wideFromText(const Text& text);
Text textFromWide(std::u16string_view units);

// Every Chinese constant of the program is written in UTF-8 in the source and
// reaches run time as GBK through this one helper.
Text gbk(std::string_view utf8);
// GBK Text to UTF-8, for the terminal and the toolkit.
std::string utf8FromText(const Text& text);

// GBK bytes to UTF-8, handed to write a piece at a time. Needs no memory: it
// works through converters opened when the program starts and buffers on the
// stack, so that a report can reach the terminal when memory has run out, on
// any thread. One caller at a time.
void writeUtf8FromGbk(std::string_view gbkBytes, void (*write)(std::string_view utf8));

}  // namespace vendrake
