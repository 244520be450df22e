#pragma once

// Patterns made of literal text and lazy runs of any character (".*?", alone
// or as the whole of a capturing group), beginning with literal text, such as
// the program's comment pattern: their matches are found by a linear scan.
//
//   if (const auto chain = literalChain(u"id=(.*?);", true)) {
//     const std::size_t last = chain->lastStart(subject, 0, lineEnd);  // npos: none here
//   }
//
// "." takes anything but a line feed, so such a pattern matches from a place
// exactly when its first literal stands there and every later literal
// follows, in order, on the same line. Its matches need no search by
// backtracking: a plain scan finds the starts that will match, and a line on
// which no start can succeed is passed over whole. A subject full of
// near-matches thus costs a linear scan.
//
// What this promises: literalChain() recognises such a pattern (as the engine
// compiles it, every brace that starts no count already escaped) and nothing
// else; the scan below reads the subject's UTF-16 units as the engine
// compares them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/fatal_allocator.h"

namespace vendrake::regex_detail {

struct LiteralChain {
  // A lazy run, after literal `after`; the group it forms, if grouped, takes
  // the next number.
  struct Run {
    std::size_t after;
    bool grouped;
  };
  FatalVector<WideString> literals;  // in order; none empty
  FatalVector<Run> runs;             // in order
  bool ignoreCase = true;

  // unit matches the pattern character as the engine compares them: in
  // caseless mode an ASCII letter also matches its other case, and "k" and
  // "s" the Kelvin sign and the long s.
  bool same(char16_t unit, char16_t literal) const;
  bool standsAt(std::u16string_view subject, std::size_t at, std::size_t index) const;

  // The last start s in [lineStart, lineEnd) from which the pattern matches,
  // or npos: every literal placed as late as it can go, from the last one
  // backwards. Any start of the first literal up to s matches as well.
  std::size_t lastStart(std::u16string_view subject, std::size_t lineStart,
                        std::size_t lineEnd) const;
  // The first start of the first literal in [from, last], or npos.
  std::size_t nextStart(std::u16string_view subject, std::size_t from, std::size_t last) const;
  // How many of the runs are groups.
  std::size_t groupCount() const;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

// The pattern as a LiteralChain, or none when it holds anything else:
// classes, alternatives, anchors, other repeats, escapes of letters or
// digits, a line feed, or (in caseless mode) a letter outside ASCII.
std::optional<LiteralChain> literalChain(std::u16string_view pattern, bool ignoreCase);

}  // namespace vendrake::regex_detail
