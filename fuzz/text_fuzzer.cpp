// The text operations against the rules they follow: findText, replaceText
// and splitText against plain byte-loop models of those rules (the real ones
// skip ahead with memmem and walk character boundaries separately), trimText,
// toInteger and toText against properties every result must have.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/text_models.h"
#include "runtime/text.h"

namespace {

using vendrake::Text;

// Checks the rule that every Text operation's result is free of zero bytes; fails the run through
// require when one is found.
void requireNoZero(const Text& text) {
  require(std::memchr(text.data(), 0, text.size()) == nullptr, "a Text holds a byte 0");
}

// Models replaceText on 1-based start and a count where zero means none and a negative means no
// limit. Example: "abab", sought "b", replacement "x", start 2, count 1 gives from 1, keeps "a",
// replaces at index 1 to reach "ax", stops, then appends "ab" for "axab".
std::string replaceModel(std::string_view text, std::string_view sought,
                         std::string_view replacement, int start, int count, bool caseSensitive) {
  const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
  // These cases leave the text untouched, including a start past the last byte.
  if (text.empty() || sought.empty() || from >= text.size() || count == 0) {
    return std::string(text);
  }
  // Bytes before the start are copied as they are, without being searched.
  std::string out(text.substr(0, from));
  std::size_t i = from;
  int replaced = 0;
  // Matches are tried only at character starts, so a lead byte's follower is never the first byte
  // of a match.
  while (text.size() - i >= sought.size()) {
    if (equalAt(text, i, sought, !caseSensitive)) {
      out += replacement;
      i += sought.size();
      if (count > 0 && ++replaced == count) break;
    } else if (!isLead(static_cast<unsigned char>(text[i]))) {
      out += text[i++];
    } else if (i + 1 < text.size()) {
      out += text.substr(i, 2);
      i += 2;
    } else {
      // This branch is reached only on the last byte when sought is one byte long, since the loop
      // needs at least sought.size() bytes left.
      ++i;  // a lone lead byte the scan reaches is left out
    }
  }
  // The tail shorter than sought, or all bytes after the count is reached, is copied unchanged.
  if (i < text.size()) out += text.substr(i);
  return out;
}

// A blank is a space or the two-byte pair A1 A1; the bounds check keeps a final lone A1 from
// reading past the end.
bool isBlankAt(std::string_view text, std::size_t i) {
  return text[i] == ' ' || (i + 1 < text.size() && static_cast<unsigned char>(text[i]) == 0xA1 &&
                            static_cast<unsigned char>(text[i + 1]) == 0xA1);
}

void checkFind(const Text& text, const Text& sought, int start, bool ignoreCase) {
  const int found = vendrake::findText(text, sought, start, ignoreCase);
  require(found == findModel(text.view(), sought.view(), start, ignoreCase), "findText");
  // findText's position is 1-based; a found match must lie at or after start and really equal
  // sought there.
  if (found > 0 && !sought.empty()) {
    require(found >= start && equalAt(text.view(), static_cast<std::size_t>(found) - 1,
                                      sought.view(), ignoreCase),
            "findText's result is an occurrence");
  }
}

void checkReplace(const Text& text, const Text& sought, const Text& replacement, int start,
                  int count, bool caseSensitive) {
  const Text replaced =
      vendrake::replaceText(text, sought, replacement, start, count, caseSensitive);
  requireNoZero(replaced);
  require(replaced.view() == replaceModel(text.view(), sought.view(), replacement.view(), start,
                                          count, caseSensitive),
          "replaceText");
}

void checkSplit(const Text& text, const Text& delimiter, std::optional<int> maxCount) {
  const vendrake::TextArray pieces = vendrake::splitText(text, delimiter, maxCount);
  const std::vector<std::string> expected = splitModel(text.view(), delimiter.view(), maxCount);
  require(pieces.size() == expected.size(), "splitText: number of pieces");
  std::string joined;
  std::size_t index = 0;
  for (const Text& piece : pieces) {
    requireNoZero(piece);
    require(piece.view() == expected[index], "splitText: piece");
    // Rebuilds the text by putting the delimiter between pieces, as the models split it.
    if (index++ > 0) joined += delimiter.view();
    joined += piece.view();
  }
  // Without a limit the pieces give the text back, less a delimiter at its very end.
  if (!maxCount && !delimiter.empty() && !text.empty()) {
    const bool whole = joined == text.view();
    // The model drops an empty final piece, so a text ending in a delimiter re-joins one delimiter
    // short.
    const bool trailing = joined + std::string(delimiter.view()) == text.view();
    require(whole || trailing, "splitText: pieces re-joined give the text");
  }
}

void checkTrim(const Text& text) {
  const Text trimmed = vendrake::trimText(text);
  const std::string_view bytes = text.view();
  std::size_t begin = 0;
  while (begin < bytes.size() && isBlankAt(bytes, begin)) begin += bytes[begin] == ' ' ? 1 : 2;
  // The result is the text from its first non-blank character on, cut at some end.
  require(bytes.substr(begin, trimmed.size()) == trimmed.view(), "trimText keeps the middle");
  const std::size_t end = begin + trimmed.size();
  // Find where the characters stand from the first kept one, and whether the
  // text ends in a lone lead byte.
  bool loneLead = false;
  // An empty result counts as ending on a boundary, as does one reaching the text's end.
  bool endOnBoundary = end == begin;
  std::size_t lastStart = std::string_view::npos;
  for (std::size_t i = begin; i < bytes.size();) {
    if (i == end) endOnBoundary = true;
    // A lead byte in last place has no follower; the end checks below are skipped for such a text.
    if (isLead(static_cast<unsigned char>(bytes[i])) && i + 1 == bytes.size()) {
      loneLead = true;
      break;
    }
    // Keeps the start of the last whole character still inside the result, which must not be a
    // blank.
    if (i < end) lastStart = i;
    i += isLead(static_cast<unsigned char>(bytes[i])) ? 2 : 1;
  }
  if (end == bytes.size()) endOnBoundary = true;
  require(endOnBoundary, "trimText cuts on a character boundary");
  if (!loneLead) {
    require(lastStart == std::string_view::npos || !isBlankAt(bytes, lastStart),
            "trimText leaves no blank at the end");
    // Everything cut from the end must be blanks, walked at their own widths.
    for (std::size_t i = end; i < bytes.size(); i += bytes[i] == ' ' ? 1 : 2) {
      require(isBlankAt(bytes, i), "trimText removes only blanks");
    }
  }
}

bool startsNumber(std::string_view tail) {
  if (tail.empty()) return false;
  const auto first = static_cast<unsigned char>(tail[0]);
  if (first >= '0' && first <= '9') return true;
  // Besides ASCII digits, a number can start with the byte A3 followed by B0 to B9, the form built
  // from '0' to '9' by the loop in checkIntegers.
  return tail.size() >= 2 && first == 0xA3 && static_cast<unsigned char>(tail[1]) >= 0xB0 &&
         static_cast<unsigned char>(tail[1]) <= 0xB9;
}

void checkIntegers(std::int32_t value, const Text& tail) {
  const Text digits = vendrake::toText(value);
  require(vendrake::toInteger(digits) == value, "toInteger(toText(v)) is v");
  // Full-width digits and sign read like their ASCII forms.
  std::string wide;
  // Each ASCII byte c becomes A3 then c+0x80; for -5, "-5" turns into A3 AD A3 B5.
  for (char c : digits.view()) {
    wide += '\xA3';
    wide += static_cast<char>(static_cast<unsigned char>(c) + 0x80);
  }
  require(vendrake::toInteger(Text(wide)) == value, "toInteger of full-width digits");
  // The number ends at the first byte that cannot continue it.
  if (!startsNumber(tail.view())) {
    require(vendrake::toInteger(vendrake::concatText(Text(" \t"), digits, tail)) == value,
            "toInteger stops after the digits");
  }
  (void)vendrake::toInteger(tail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Ranges reach below 1 and past typical text lengths for start, and negative and zero counts.
  const int start = input.ConsumeIntegralInRange(-2, 64);
  const int count = input.ConsumeIntegralInRange(-2, 4);
  const bool flag = input.ConsumeBool();
  const bool soughtFromText = input.ConsumeBool();
  const std::int32_t value = input.ConsumeIntegral<std::int32_t>();
  const std::string soughtBytes = input.ConsumeRandomLengthString(8);
  const std::string replacementBytes = input.ConsumeRandomLengthString(8);
  const std::string textBytes = input.ConsumeRemainingBytesAsString();

  const Text text(textBytes);
  requireNoZero(text);
  Text sought(soughtBytes);
  // value is taken as size_t, so a negative one wraps but the modulo still lands inside the text.
  if (soughtFromText && !text.empty()) {
    // A piece of the text itself, so the searches find something.
    const std::size_t at = static_cast<std::size_t>(value) % text.size();
    // Length is 1 to 4: with count in -2..4, (count+2)%4 is 0..3; count 3 gives 2 bytes, and
    // substr shortens it at the end.
    sought = Text(text.view().substr(at, 1 + static_cast<std::size_t>(count + 2) % 4));
  }
  const Text replacement(replacementBytes);

  // flag serves as ignoreCase for findText but as caseSensitive for replaceText.
  checkFind(text, sought, start, flag);
  checkReplace(text, sought, replacement, start, count, flag);
  checkSplit(text, sought, std::nullopt);
  checkSplit(text, sought, count);
  checkTrim(text);
  checkIntegers(value, text);

  const vendrake::ByteArray bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  const Text fromBytes = vendrake::toText(bytes);
  requireNoZero(fromBytes);
  // The size check keeps memchr away from an empty input; the offset of the first zero, or the
  // full size, is the length toText must keep.
  const void* zero = size == 0 ? nullptr : std::memchr(data, 0, size);
  const std::size_t expected =
      zero == nullptr ? size
                      : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data);
  require(fromBytes.size() == expected && std::memcmp(fromBytes.data(), data, expected) == 0,
          "toText of bytes is the bytes up to the first zero");
  return 0;
}
