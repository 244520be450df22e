#pragma once

// PCRE2 (16-bit) as the regular-expression object drives it: the pattern text
// it compiles, its options and limits, and the runs that collect matches.
//
//   const CompiledPattern compiled(escapeLiteralBraces(pattern), true, true, false);
//   RegexRunCost cost;
//   const auto offsets = findMatches(compiled, true, subject, cost);  // start, end, groups...
//
// What this promises:
// - A "{" that starts no repetition count ({n}, {n,} or {n,m}) is an ordinary
//   character, whichever PCRE2 version compiles the pattern.
// - A run never drops a match because some start was costly: every start is
//   bound by the engine's own limits (which grow with the subject), a start
//   that gives up costs only itself, and the search goes on from the next one.
//   Only the starts that gave up, together past a budget proportional to the
//   subject's size, end a run early; the matches found before stay.
// - Where the caller already knows a match stands at a start (a literal
//   chain), the engine confirms it without a step limit, so a legitimate
//   match of any length is found.
// - Memory the engine cannot obtain ends the program with the fatal report.

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pattern/literal_chain.h"
#include "pattern/regex_object.h"
#include "runtime/fatal_allocator.h"

namespace vendrake::regex_detail {

struct CodeFree {
  void operator()(pcre2_code_16* code) const { pcre2_code_free_16(code); }
};
using Code = std::unique_ptr<pcre2_code_16, CodeFree>;

// The pattern as PCRE2 is given it: every "{" that starts no count escaped.
// Escapes, \Q...\E quoting, comments and callout texts are left as they are.
WideString escapeLiteralBraces(std::u16string_view pattern);

// A pattern compiled with the object's options. When anchored, the code
// matches only at the start it is given: for runs that pick the starts
// themselves.
struct CompiledPattern {
  CompiledPattern(std::u16string_view escapedPattern, bool ignoreCase, bool multiline,
                  bool anchored);
  // Null when the pattern is not valid.
  Code code;
  std::uint32_t groupCount = 0;
  std::uint32_t options = 0;
  WideString text;
};

// Every match from left to right (only the first without global), as offsets
// (start and end of the whole match, then of each group; kUnsetOffset for a
// group that took no part); a search starts where the previous match ended,
// one character later after an empty match.
FatalVector<std::size_t> findMatches(const CompiledPattern& pattern, bool global,
                                     const std::u16string& subject, RegexRunCost& cost);

// The same for a literal chain compiled anchored: the scan picks starts that
// will match, and the engine, without a step limit, gives their groups.
FatalVector<std::size_t> findChainMatches(const CompiledPattern& pattern, const LiteralChain& chain,
                                          bool global, const std::u16string& subject,
                                          RegexRunCost& cost);

}  // namespace vendrake::regex_detail
