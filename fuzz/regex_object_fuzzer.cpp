// RegexObject::create with the comment pattern over arbitrary subjects, and
// (inputs beginning with the byte 1) with small patterns built from literal
// text, lazy and greedy runs, classes and repeats over small subjects.
//
// For this pattern (literal text and lazy runs) the leftmost-first result of
// a backtracking engine can be worked out in linear time: every lazy group ends at the first place
// from which the rest of the pattern can still match, and whether the rest can match from a place
// depends only on where the later literals occur on the same line. The fuzzer computes the matches
// that way, straight from the pattern's rules, and requires the object to report exactly them: the
// same count, every match and every group with the same text. Each group must also be a piece of
// its match, and a group number outside the four, or a match number outside the matches, must give
// the empty text.
//
// The small patterns check the object's shortcut for patterns made of literal
// text and lazy runs against the engine's own unguarded search: every
// pattern, of that shape or not, must give the matches and groups that a
// plain left-to-right search with the same options gives.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include "app/comment_page.h"
#include "fuzz/fuzz_check.h"
#include "pattern/regex_object.h"
#include "runtime/codepage.h"
#include "runtime/text.h"

namespace {

using vendrake::Text;

// The program's comment pattern (app/comment_page.h): literal text and
// lazy runs of any character, four of them groups. The reference below reads
// its pieces from that text.
using vendrake::kCommentPattern;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The pattern cut at its lazy runs: the literals in order, and for each run
// between two of them whether it is a group.
struct Pieces {
  std::vector<std::u16string> literals;
  std::vector<bool> grouped;  // run i lies between literal i and i + 1
};

Pieces piecesOf(std::string_view pattern) {
  Pieces pieces;
  pieces.literals.emplace_back();
  std::size_t i = 0;
  while (i < pattern.size()) {
    const bool group = pattern.substr(i, 5) == "(.*?)";
    if (group || pattern.substr(i, 3) == ".*?") {
      pieces.grouped.push_back(group);
      pieces.literals.emplace_back();
      i += group ? 5 : 3;
    } else {
      pieces.literals.back().push_back(static_cast<char16_t>(pattern[i++]));
    }
  }
  return pieces;
}

const Pieces& commentPieces() {
  static const Pieces pieces = piecesOf(kCommentPattern);
  return pieces;
}

char16_t fold(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? unit + 32 : unit; }

// The literal at p, letters in either case, inside [0, end).
bool literalAt(std::u16string_view units, std::size_t p, std::size_t end,
               std::u16string_view literal) {
  if (p > end || end - p < literal.size()) return false;
  for (std::size_t k = 0; k < literal.size(); ++k) {
    if (fold(units[p + k]) != fold(literal[k])) return false;
  }
  return true;
}

struct Match {
  std::size_t start, end;
  std::vector<std::size_t> groups;  // start and end of each group, in order
};

// The matches of the pattern in one line [begin, end), left to right.
void matchLine(std::u16string_view units, std::size_t begin, std::size_t end,
               std::vector<Match>& matches) {
  const Pieces& pieces = commentPieces();
  const std::size_t runs = pieces.grouped.size();
  const std::size_t width = end - begin + 1;
  // next[k][p - begin]: the first place q >= p where literal k + 1 stands and
  // the rest of the pattern after it can match; kNone when there is none.
  std::vector<std::vector<std::size_t>> next(runs, std::vector<std::size_t>(width + 1, kNone));
  auto at = [&](std::size_t k, std::size_t p) { return p > end ? kNone : next[k][p - begin]; };
  for (std::size_t k = runs; k-- > 0;) {
    const std::u16string& literal = pieces.literals[k + 1];
    for (std::size_t p = end + 1; p-- > begin;) {
      const bool stands = literalAt(units, p, end, literal);
      const bool restMatches = k + 1 == runs || at(k + 1, p + literal.size()) != kNone;
      next[k][p - begin] = stands && restMatches ? p : at(k, p + 1);
    }
  }
  for (std::size_t s = begin; s < end; ++s) {
    if (!literalAt(units, s, end, pieces.literals[0])) continue;
    std::size_t from = s + pieces.literals[0].size();
    if (runs > 0 && at(0, from) == kNone) continue;
    Match match{s, 0, {}};
    // Each lazy run ends where its literal first stands with the rest still possible.
    for (std::size_t k = 0; k < runs; ++k) {
      const std::size_t stop = at(k, from);
      if (pieces.grouped[k]) {
        match.groups.push_back(from);
        match.groups.push_back(stop);
      }
      from = stop + pieces.literals[k + 1].size();
    }
    match.end = from;
    matches.push_back(match);
    s = from - 1;  // the next search starts where this match ended
  }
}

std::vector<Match> expectedMatches(std::u16string_view units) {
  std::vector<Match> matches;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t lineFeed = units.find(u'\n', begin);
    const std::size_t end = lineFeed == std::u16string_view::npos ? units.size() : lineFeed;
    matchLine(units, begin, end, matches);
    if (lineFeed == std::u16string_view::npos) break;
    begin = lineFeed + 1;
  }
  return matches;
}

Text piece(std::u16string_view units, std::size_t start, std::size_t end) {
  return vendrake::textFromWide(units.substr(start, end - start));
}

bool contains(const Text& whole, const Text& part) {
  return whole.view().find(part.view()) != std::string_view::npos;
}

void checkCommentPattern(const Text& subject) {
  const Text pattern{std::string_view(kCommentPattern)};
  vendrake::RegexObject regex;
  require(regex.create(pattern, subject), "the comment pattern compiles");

  // The engine sees the subject as UTF-16 from GBK.
  const std::u16string units = vendrake::wideFromText(subject);
  const std::vector<Match> expected = expectedMatches(units);
  const int count = regex.matchCount();
  require(count == static_cast<int>(expected.size()), "every match is found, and only those");
  const int groups = static_cast<int>(commentPieces().literals.size()) - 1 -
                     static_cast<int>(std::count(commentPieces().grouped.begin(),
                                                 commentPieces().grouped.end(), false));
  require(regex.subMatchCount() == (count > 0 ? groups : 0), "the pattern's groups");

  for (int i = 1; i <= count; ++i) {
    const Match& match = expected[static_cast<std::size_t>(i) - 1];
    const Text whole = regex.matchText(i);
    require(whole == piece(units, match.start, match.end), "match text");
    for (int k = 1; k <= groups; ++k) {
      const Text group = regex.subMatchText(i, k);
      const std::size_t g = 2 * static_cast<std::size_t>(k - 1);
      require(group == piece(units, match.groups[g], match.groups[g + 1]), "group text");
      require(contains(whole, group), "a group is a piece of its match");
    }
    require(regex.subMatchText(i, 0).empty() && regex.subMatchText(i, groups + 1).empty(),
            "groups outside 1 to N are empty");
  }
  require(regex.matchText(0).empty() && regex.matchText(count + 1).empty() &&
              regex.subMatchText(count + 1, 1).empty(),
          "matches outside 1 to N are empty");
}

// Counts the steps of the plain search; it gives up past its budget.
int countStep(pcre2_callout_block_16*, void* budget) {
  auto& remaining = *static_cast<long*>(budget);
  return --remaining < 0 ? PCRE2_ERROR_CALLOUT : 0;
}

// Every match of pattern in subject by a plain global search with the
// object's options, as offsets (whole match, then each group); false when the
// search runs out of steps, or the pattern is not valid.
bool plainSearch(const std::u16string& pattern, const std::u16string& subject, bool ignoreCase,
                 std::vector<std::vector<std::size_t>>& matches, int& groups) {
  pcre2_compile_context_16* compileContext = pcre2_compile_context_create_16(nullptr);
  pcre2_set_newline_16(compileContext, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  const std::uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF |
                                PCRE2_DOLLAR_ENDONLY | PCRE2_MULTILINE | PCRE2_AUTO_CALLOUT |
                                (ignoreCase ? PCRE2_CASELESS : 0u);
  pcre2_code_16* code =
      pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern.data()), pattern.size(), options,
                       &error, &errorOffset, compileContext);
  pcre2_compile_context_free_16(compileContext);
  if (code == nullptr) return false;
  std::uint32_t count = 0;
  pcre2_pattern_info_16(code, PCRE2_INFO_CAPTURECOUNT, &count);
  groups = static_cast<int>(count);
  pcre2_match_data_16* data = pcre2_match_data_create_from_pattern_16(code, nullptr);
  pcre2_match_context_16* context = pcre2_match_context_create_16(nullptr);
  long budget = 2'000'000;
  pcre2_set_callout_16(context, countStep, &budget);
  bool complete = true;
  PCRE2_SIZE start = 0;
  for (;;) {
    const int result = pcre2_match_16(code, reinterpret_cast<PCRE2_SPTR16>(subject.data()),
                                      subject.size(), start, 0, data, context);
    if (result == PCRE2_ERROR_NOMATCH) break;
    if (result < 0) {
      complete = false;
      break;
    }
    const PCRE2_SIZE* found = pcre2_get_ovector_pointer_16(data);
    matches.emplace_back(found, found + 2 * (count + 1));
    start = found[1];
    if (found[1] <= found[0]) {
      if (start >= subject.size()) break;
      ++start;  // the subjects here hold no surrogate pairs
    }
  }
  pcre2_match_context_free_16(context);
  pcre2_match_data_free_16(data);
  pcre2_code_free_16(code);
  return complete;
}

Text slice(const std::u16string& units, std::size_t start, std::size_t end) {
  if (start == PCRE2_UNSET || end == PCRE2_UNSET || end <= start) return Text();
  return vendrake::textFromWide(std::u16string_view(units).substr(start, end - start));
}

void checkSmallPattern(FuzzedDataProvider& input) {
  static constexpr std::string_view kPieces[] = {
      "a",    "b",   "A",    "K",    "s",     "\"",  ":",     ",",  "{",    "}",
      "\\\"", "\\{", "\\\\", ".*?",  "(.*?)", ".*?", "(.*?)", ".*", "(.*)", ".+?",
      "a*",   "b?",  "[ab]", "x{2}", "(a|b)", "\n",  "^",     "$",  "\\w",  "\xD6\xD0"};
  // "\x81" makes the next byte the second half of a pair: a literal must
  // never be taken there.
  static constexpr std::string_view kSubjectPieces[] = {
      "a", "b", "A",  "B",  "k", "K", "s",        "S",    "\"",    ":",    ",",
      "{", "}", "\\", "\n", " ", "x", "\xD6\xD0", "\x81", "\x81s", "\x81{"};
  const bool caseSensitive = input.ConsumeBool();
  std::string pattern;
  const std::size_t patternPieces = input.ConsumeIntegralInRange<std::size_t>(1, 12);
  for (std::size_t i = 0; i < patternPieces; ++i) {
    pattern += kPieces[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kPieces) - 1)];
  }
  std::string subject;
  while (input.remaining_bytes() > 0 && subject.size() < 400) {
    subject +=
        kSubjectPieces[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kSubjectPieces) - 1)];
  }

  std::vector<std::vector<std::size_t>> expected;
  int groups = 0;
  const std::u16string patternUnits = vendrake::wideFromText(Text(pattern));
  const std::u16string units = vendrake::wideFromText(Text(subject));
  if (!plainSearch(patternUnits, units, !caseSensitive, expected, groups)) return;

  vendrake::RegexObject regex;
  require(regex.create(Text(pattern), Text(subject), caseSensitive), "a valid pattern compiles");
  require(regex.matchCount() == static_cast<int>(expected.size()),
          "the same matches as a plain search");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    require(regex.matchText(number) == slice(units, expected[i][0], expected[i][1]),
            "the same match text as a plain search");
    for (int k = 1; k <= groups; ++k) {
      const std::size_t g = 2 * static_cast<std::size_t>(k);
      require(regex.subMatchText(number, k) == slice(units, expected[i][g], expected[i][g + 1]),
              "the same group text as a plain search");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == 1) {
    FuzzedDataProvider input(data + 1, size - 1);
    checkSmallPattern(input);
  } else {
    checkCommentPattern(Text(std::string_view(reinterpret_cast<const char*>(data), size)));
  }
  return 0;
}
