#include "pattern/pcre2_runner.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/ascii.h"

static_assert(PCRE2_UNSET == static_cast<PCRE2_SIZE>(-1));

namespace vendrake::regex_detail {
namespace {

// Limits of one run. A backtracking engine can spend exponential time at a
// start where the pattern almost matches in many ways. The engine's own match
// limit bounds each start (it is counted afresh at every start); it grows with
// the subject, so that a legitimate match of any length within the subject
// stays within it. The starts that give up are charged their limit against
// the run's budget, which grows with the subject too.
constexpr std::uint64_t kStartLimitBase = 10'000'000;
constexpr std::uint64_t kStartLimitPerUnit = 2;
constexpr std::uint64_t kRunBudgetBase = 50'000'000;
constexpr std::uint64_t kRunBudgetPerUnit = 8;
constexpr std::uint64_t kDepthLimitBase = 1'000'000;
constexpr std::uint32_t kHeapLimitKiB = 256 * 1024;
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 16 * 1024 * 1024;
constexpr std::uint32_t kNoLimit = UINT32_MAX;

std::uint32_t clampLimit(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kNoLimit));
}

// Memory the engine cannot obtain ends the program like any other value's.
void* allocate(PCRE2_SIZE size, void*) {
  void* memory = std::malloc(size);
  if (memory == nullptr) reportOutOfMemory(size);
  return memory;
}

void release(void* memory, void*) { std::free(memory); }

pcre2_general_context_16* generalContext() {
  static pcre2_general_context_16* const context =
      pcre2_general_context_create_16(allocate, release, nullptr);
  return context;
}

struct CompileContextFree {
  void operator()(pcre2_compile_context_16* context) const {
    pcre2_compile_context_free_16(context);
  }
};
struct MatchContextFree {
  void operator()(pcre2_match_context_16* context) const { pcre2_match_context_free_16(context); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data_16* data) const { pcre2_match_data_free_16(data); }
};
struct JitStackFree {
  void operator()(pcre2_jit_stack_16* stack) const { pcre2_jit_stack_free_16(stack); }
};

// One JIT stack per thread, reused by every run on it. Null when the
// machine has no JIT; the interpreter then runs under the depth and heap limits.
pcre2_jit_stack_16* jitStack() {
  thread_local std::unique_ptr<pcre2_jit_stack_16, JitStackFree> stack(
      pcre2_jit_stack_create_16(kJitStackStart, kJitStackMax, generalContext()));
  return stack.get();
}

Code compileText(std::u16string_view text, std::uint32_t options) {
  std::unique_ptr<pcre2_compile_context_16, CompileContextFree> context(
      pcre2_compile_context_create_16(generalContext()));
  if (context == nullptr) return nullptr;
  // "." must exclude the line feed and nothing else.
  pcre2_set_newline_16(context.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  Code code(pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(text.data()), text.size(), options,
                             &error, &errorOffset, context.get()));
  // Without JIT support the interpreter gives the same matches, only slower.
  if (code != nullptr) pcre2_jit_compile_16(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

// The length of the repetition count that starts with the "{" at at ({n},
// {n,} or {n,m}); 0 when that brace starts none.
std::size_t countLength(std::u16string_view pattern, std::size_t at) {
  std::size_t i = at + 1;
  auto digits = [&] {
    const std::size_t first = i;
    while (i < pattern.size() && isAsciiDigit(pattern[i])) ++i;
    return i - first;
  };
  if (digits() == 0 || i >= pattern.size()) return 0;
  if (pattern[i] == u'}') return i + 1 - at;
  if (pattern[i] != u',') return 0;
  ++i;
  digits();
  return i < pattern.size() && pattern[i] == u'}' ? i + 1 - at : 0;
}

// The length of the POSIX class name ("[:alpha:]", "[:^digit:]") that rest
// starts with inside a character class; 0 when it starts none.
std::size_t posixClassLength(std::u16string_view rest) {
  if (!rest.starts_with(u"[:")) return 0;
  std::size_t at = 2;
  if (at < rest.size() && rest[at] == u'^') ++at;
  const std::size_t letters = at;
  while (at < rest.size() && isAsciiAlpha(rest[at])) ++at;
  return at > letters && rest.substr(at).starts_with(u":]") ? at + 2 : 0;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The start after the character at at.
PCRE2_SIZE nextCharacter(const std::u16string& subject, PCRE2_SIZE at) {
  const bool pair =
      at + 1 < subject.size() && isHighSurrogate(subject[at]) && isLowSurrogate(subject[at + 1]);
  return at + (pair ? 2 : 1);
}

bool gaveUp(int result) {
  return result == PCRE2_ERROR_MATCHLIMIT || result == PCRE2_ERROR_DEPTHLIMIT ||
         result == PCRE2_ERROR_HEAPLIMIT || result == PCRE2_ERROR_JIT_STACKLIMIT;
}

struct MatchDataAndContext {
  std::unique_ptr<pcre2_match_data_16, MatchDataFree> data;
  std::unique_ptr<pcre2_match_context_16, MatchContextFree> context;
};

// Match data for code and a context with the limits of one start.
MatchDataAndContext matchSetUp(const pcre2_code_16* code, std::uint32_t startLimit,
                               std::uint32_t depthLimit) {
  MatchDataAndContext setUp{std::unique_ptr<pcre2_match_data_16, MatchDataFree>(
                                pcre2_match_data_create_from_pattern_16(code, generalContext())),
                            std::unique_ptr<pcre2_match_context_16, MatchContextFree>(
                                pcre2_match_context_create_16(generalContext()))};
  if (setUp.context == nullptr) return setUp;
  pcre2_set_match_limit_16(setUp.context.get(), startLimit);
  pcre2_set_depth_limit_16(setUp.context.get(), depthLimit);
  pcre2_set_heap_limit_16(setUp.context.get(), kHeapLimitKiB);
  pcre2_jit_stack_assign_16(setUp.context.get(), nullptr, jitStack());
  return setUp;
}

// Calls of the engine over one subject. The subject is checked for valid
// UTF-16 once; checking again on every call would make a run over a large
// subject quadratic.
class Engine {
 public:
  Engine(const std::u16string& subject, const MatchDataAndContext& setUp, RegexRunCost& cost)
      : subject_(subject), setUp_(setUp), cost_(cost) {}

  int match(const pcre2_code_16* code, PCRE2_SIZE start) {
    ++cost_.engineCalls;
    const int result =
        pcre2_match_16(code, reinterpret_cast<PCRE2_SPTR16>(subject_.data()), subject_.size(),
                       start, options_, setUp_.data.get(), setUp_.context.get());
    options_ = PCRE2_NO_UTF_CHECK;
    return result;
  }

  // Appends the offsets of the match just found; returns where the next
  // search starts, or npos after the last possible one.
  PCRE2_SIZE take(FatalVector<std::size_t>& offsets, std::uint32_t groupCount) {
    const PCRE2_SIZE* found = pcre2_get_ovector_pointer_16(setUp_.data.get());
    offsets.insert(offsets.end(), found, found + 2 * (static_cast<std::size_t>(groupCount) + 1));
    if (found[1] > found[0]) return found[1];
    return found[1] >= subject_.size() ? npos : nextCharacter(subject_, found[1]);
  }

  static constexpr PCRE2_SIZE npos = static_cast<PCRE2_SIZE>(-1);

 private:
  const std::u16string& subject_;
  const MatchDataAndContext& setUp_;
  RegexRunCost& cost_;
  std::uint32_t options_ = 0;
};

}  // namespace

WideString escapeLiteralBraces(std::u16string_view pattern) {
  WideString out;
  out.reserve(pattern.size() + 8);
  std::size_t i = 0;
  // Copies up to and including the next end (or the rest of the pattern).
  auto copyThrough = [&](std::size_t from, std::u16string_view end) {
    const std::size_t found = pattern.find(end, from);
    const std::size_t stop =
        found == std::u16string_view::npos ? pattern.size() : found + end.size();
    out.append(pattern.substr(i, stop - i));
    i = stop;
  };
  auto copy = [&](std::size_t units) {
    out.append(pattern.substr(i, units));
    i += units;
  };
  // Inside a character class "(?#" and "(?C{" start nothing, and a "]" right
  // after the opening "[" or "[^" is a member, not the end.
  bool inClass = false;
  while (i < pattern.size()) {
    const std::u16string_view rest = pattern.substr(i);
    if (rest[0] == u'\\' && rest.size() >= 2) {
      if (rest[1] == u'Q') {
        copyThrough(i + 2, u"\\E");
      } else if (rest[1] == u'c' && rest.size() >= 3) {
        copy(3);  // "\c" takes the next character as its own, a brace too
      } else if (rest.size() >= 3 && rest[2] == u'{' &&
                 std::u16string_view(u"pPgkNo").find(rest[1]) != std::u16string_view::npos) {
        copyThrough(i + 3, u"}");  // the braces hold the escape's argument
      } else {
        copy(2);
      }
    } else if (inClass) {
      if (rest[0] == u'{') {
        out += u"\\{";
        ++i;
      } else if (const std::size_t name = posixClassLength(rest); name > 0) {
        copy(name);
      } else {
        inClass = rest[0] != u']';
        copy(1);
      }
    } else if (rest[0] == u'[') {
      inClass = true;
      copy(rest.starts_with(u"[^]")                             ? 3
           : rest.starts_with(u"[]") || rest.starts_with(u"[^") ? 2
                                                                : 1);
    } else if (rest.starts_with(u"(?#")) {
      copyThrough(i + 3, u")");
    } else if (rest.starts_with(u"(?C{")) {
      copyThrough(i + 4, u"}");
    } else if (rest[0] == u'{' && countLength(pattern, i) == 0) {
      out += u"\\{";
      ++i;
    } else {
      copy(1);
    }
  }
  return out;
}

CompiledPattern::CompiledPattern(std::u16string_view escapedPattern, bool ignoreCase,
                                 bool multiline, bool anchored)
    : text(escapedPattern) {
  // Closer to the object's dialect: "\uhhhh" escapes, a reference to a group
  // that did not take part matches the empty text, and "$" without multiline
  // means the very end.
  options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY;
  if (anchored) options |= PCRE2_ANCHORED;
  if (ignoreCase) options |= PCRE2_CASELESS;
  if (multiline) options |= PCRE2_MULTILINE;
  code = compileText(text, options);
  if (code != nullptr) pcre2_pattern_info_16(code.get(), PCRE2_INFO_CAPTURECOUNT, &groupCount);
}

FatalVector<std::size_t> findMatches(const CompiledPattern& pattern, bool global,
                                     const std::u16string& subject, RegexRunCost& cost) {
  FatalVector<std::size_t> offsets;
  const std::uint64_t units = subject.size();
  const std::uint32_t startLimit = clampLimit(kStartLimitBase + kStartLimitPerUnit * units);
  const MatchDataAndContext setUp =
      matchSetUp(pattern.code.get(), startLimit, clampLimit(kDepthLimitBase + units));
  if (setUp.data == nullptr || setUp.context == nullptr) return offsets;
  Engine engine(subject, setUp, cost);
  std::uint64_t budget = kRunBudgetBase + kRunBudgetPerUnit * units;
  // A start that gave up is charged its limit; false once the budget is spent.
  auto chargeGivingUp = [&] {
    ++cost.startsGivenUp;
    if (budget < startLimit) {
      cost.endedEarly = true;
      return false;
    }
    budget -= startLimit;
    return true;
  };
  // The same pattern anchored, made when a start first gives up: it finds
  // which start that was, so that the search can go on after it.
  Code anchored;

  PCRE2_SIZE start = 0;
  while (start <= subject.size()) {
    const int result = engine.match(pattern.code.get(), start);
    if (result >= 0) {
      start = engine.take(offsets, pattern.groupCount);
      if (!global) break;
      continue;
    }
    if (!gaveUp(result) || !chargeGivingUp()) break;
    // Every start before the one that gave up has no match: try them one by
    // one, each alone, up to that start.
    if (anchored == nullptr) anchored = compileText(pattern.text, pattern.options | PCRE2_ANCHORED);
    if (anchored == nullptr) break;
    PCRE2_SIZE probe = start;
    int probed = PCRE2_ERROR_NOMATCH;
    for (; probe <= subject.size(); probe = nextCharacter(subject, probe)) {
      probed = engine.match(anchored.get(), probe);
      if (probed != PCRE2_ERROR_NOMATCH) break;
    }
    if (probed >= 0) {
      start = engine.take(offsets, pattern.groupCount);
      if (!global) break;
    } else if (gaveUp(probed) && chargeGivingUp()) {
      start = nextCharacter(subject, probe);
    } else {
      break;
    }
  }
  return offsets;
}

FatalVector<std::size_t> findChainMatches(const CompiledPattern& pattern, const LiteralChain& chain,
                                          bool global, const std::u16string& subject,
                                          RegexRunCost& cost) {
  FatalVector<std::size_t> offsets;
  const MatchDataAndContext setUp = matchSetUp(pattern.code.get(), kNoLimit, kNoLimit);
  if (setUp.data == nullptr || setUp.context == nullptr) return offsets;
  Engine engine(subject, setUp, cost);
  const std::u16string_view units(subject);
  std::size_t lineStart = 0;
  std::size_t from = 0;
  while (lineStart <= units.size()) {
    const std::size_t lineFeed = units.find(u'\n', lineStart);
    const std::size_t lineEnd = lineFeed == std::u16string_view::npos ? units.size() : lineFeed;
    const std::size_t last = chain.lastStart(units, lineStart, lineEnd);
    while (last != LiteralChain::npos) {
      const std::size_t start = chain.nextStart(units, from, last);
      if (start == LiteralChain::npos) break;
      const int result = engine.match(pattern.code.get(), start);
      if (result < 0) {
        // Only the heap can run out here; that start alone is lost.
        if (gaveUp(result)) ++cost.startsGivenUp;
        from = start + 1;
        continue;
      }
      from = engine.take(offsets, pattern.groupCount);  // never empty: the first literal is not
      if (!global) return offsets;
    }
    if (lineFeed == std::u16string_view::npos) break;
    lineStart = lineFeed + 1;
    from = lineStart;
  }
  return offsets;
}

}  // namespace vendrake::regex_detail
