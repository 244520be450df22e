/*
 * Recognises patterns of literal text and lazy ".*?" runs, and scans UTF-16 subjects for them.
 * literalChain reads the pattern once, opening a new literal after each run and refusing anything
 * else. same and standsAt compare units as the engine does. lastStart places literals backwards
 * from a line's end to find the latest start that can match, and nextStart then finds
 * first-literal starts up to that point.
 */
#include "pattern/literal_chain.h"

#include <algorithm>

#include "runtime/ascii.h"

namespace vendrake::regex_detail {

bool LiteralChain::same(char16_t unit, char16_t literal) const {
  if (unit == literal) return true;
  // Only ASCII letters fold, so any other unequal pair fails even in caseless mode.
  if (!ignoreCase || !isAsciiAlpha(literal)) return false;
  const char16_t folded = toAsciiLower(literal);
  // For example, the caseless literal 'K' folds to 'k' and matches 'k', 'K' or U+212A.
  return toAsciiLower(unit) == folded || (folded == u'k' && unit == u'\u212A') ||
         (folded == u's' && unit == u'\u017F');
}

bool LiteralChain::standsAt(std::u16string_view subject, std::size_t at, std::size_t index) const {
  const WideString& literal = literals[index];
  // The test is written as a subtraction so that at + size cannot overflow.
  if (at > subject.size() || subject.size() - at < literal.size()) return false;
  for (std::size_t k = 0; k < literal.size(); ++k) {
    if (!same(subject[at + k], literal[k])) return false;
  }
  return true;
}

std::size_t LiteralChain::lastStart(std::u16string_view subject, std::size_t lineStart,
                                    std::size_t lineEnd) const {
  std::size_t end = lineEnd;
  // The post-decrement test runs index from the last literal down to 0 and stops without wrapping.
  for (std::size_t index = literals.size(); index-- > 0;) {
    const std::size_t size = literals[index].size();
    // end is the start of the literal placed after this one. For example, with a line [0,10) and
    // the last literal (3 units) found at 5, this literal must end by 5.
    if (end < lineStart || end - lineStart < size) return npos;
    std::size_t at = end - size;
    while (!standsAt(subject, at, index)) {
      // at is unsigned, so the search must stop at lineStart rather than step below it.
      if (at == lineStart) return npos;
      --at;
    }
    end = at;
  }
  return end;
}

std::size_t LiteralChain::nextStart(std::u16string_view subject, std::size_t from,
                                    std::size_t last) const {
  for (std::size_t at = from; at <= last; ++at) {
    if (standsAt(subject, at, 0)) return at;
  }
  return npos;
}

std::size_t LiteralChain::groupCount() const {
  return static_cast<std::size_t>(
      std::count_if(runs.begin(), runs.end(), [](const Run& run) { return run.grouped; }));
}

std::optional<LiteralChain> literalChain(std::u16string_view pattern, bool ignoreCase) {
  LiteralChain chain;
  chain.ignoreCase = ignoreCase;
  bool afterRun = true;  // the next literal character starts a new literal
  // Every brace left unescaped starts a count.
  auto isRepeat = [&](std::size_t at) {
    if (at >= pattern.size()) return false;
    const char16_t next = pattern[at];
    return next == u'?' || next == u'*' || next == u'+' || next == u'{';
  };
  std::size_t i = 0;
  while (i < pattern.size()) {
    const std::u16string_view rest = pattern.substr(i);
    // Only lazy runs: at a start that matches they succeed at their first try.
    constexpr std::u16string_view group = u"(.*?)";
    constexpr std::u16string_view bare = u".*?";
    const bool grouped = rest.substr(0, group.size()) == group;
    const std::size_t run = grouped                               ? group.size()
                            : rest.substr(0, bare.size()) == bare ? bare.size()
                                                                  : 0;
    if (run > 0) {
      // A run needs a literal before it and may not be repeated itself, as in "(.*?)+".
      if (chain.literals.empty() || isRepeat(i + run)) return std::nullopt;
      chain.runs.push_back({chain.literals.size() - 1, grouped});
      afterRun = true;
      i += run;
      continue;
    }
    char16_t literal = pattern[i];
    std::size_t width = 1;
    if (literal == u'\\') {
      if (i + 1 >= pattern.size()) return std::nullopt;
      literal = pattern[i + 1];
      width = 2;
      const bool wordCharacter = isAsciiAlphanumeric(literal) || literal == u'_' || literal >= 0x80;
      if (wordCharacter) return std::nullopt;
    } else if (std::u16string_view(u"^$|?*+()[].{").find(literal) != std::u16string_view::npos) {
      return std::nullopt;
    }
    // A repeat after the character would apply only to it, which no literal can express.
    if (literal == u'\n' || (ignoreCase && literal >= 0x80) || isRepeat(i + width)) {
      return std::nullopt;
    }
    // afterRun begins true, so the first literal character opens the first literal.
    if (afterRun) chain.literals.emplace_back();
    chain.literals.back().push_back(literal);
    afterRun = false;
    i += width;
  }
  if (chain.literals.empty()) return std::nullopt;
  return chain;
}

}  // namespace vendrake::regex_detail
