#include "pattern/regex_object.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/codepage.h"
#include "runtime/fatal_allocator.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vendrake {
namespace regex_detail {
namespace {

// Limits of one run. A backtracking engine can spend exponential time on a
// subject where the pattern almost matches again and again (a reply full of
// member blocks with no message after them). The engine's own match limit
// is reset at every start position, so on its own it bounds only one start;
// the step budget, counted through callouts at every pattern item, bounds the
// run as a whole. Legitimate runs take about one step per subject unit.
// Patterns made of literal text and runs of "." need neither: see
// LiteralChain.
constexpr std::uint64_t kStepBudgetBase = 30'000'000;
constexpr std::uint64_t kStepBudgetPerUnit = 4;
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKiB = 256 * 1024;
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 16 * 1024 * 1024;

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

int spendStep(pcre2_callout_block_16*, void* budget) {
  auto& remaining = *static_cast<std::uint64_t*>(budget);
  if (remaining == 0) return PCRE2_ERROR_CALLOUT;
  --remaining;
  return 0;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

int clampToInt(std::size_t value) {
  return value > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

std::u16string_view slice(const std::u16string& units, PCRE2_SIZE start, PCRE2_SIZE end) {
  return std::u16string_view(units).substr(start, end - start);
}

bool isAsciiLetter(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}

char16_t foldAscii(char16_t unit) {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
}

}  // namespace

// A pattern made of literal text and lazy runs of any characters (".*?",
// alone or as the whole of a capturing group), beginning with literal text,
// such as the program's comment pattern. "." takes anything but a line feed,
// so such a pattern matches from a place exactly when its first literal stands
// there and every later literal follows, in order, on the same line. A run
// then needs no search by backtracking: a plain scan finds the candidate
// starts, the engine is asked only to match at a start that will match (where
// the lazy runs succeed at their first try), and a line on which no start can
// succeed is passed over whole. A subject full of near-matches thus costs a
// linear scan instead of a search whose cost grows with the cube of its size.
struct LiteralChain {
  // A lazy run, after literal `after`; the group it forms, if grouped, takes
  // the next number.
  struct Run {
    std::size_t after;
    bool grouped;
  };
  std::vector<std::u16string> literals;  // in order; none empty
  std::vector<Run> runs;                 // in order
  bool ignoreCase = true;

  // unit matches the pattern character as the engine compares them: in
  // caseless mode an ASCII letter also matches its other case, and "k" and
  // "s" the Kelvin sign and the long s.
  bool same(char16_t unit, char16_t literal) const {
    if (unit == literal) return true;
    if (!ignoreCase || !isAsciiLetter(literal)) return false;
    const char16_t folded = foldAscii(literal);
    return foldAscii(unit) == folded || (folded == u'k' && unit == u'\u212A') ||
           (folded == u's' && unit == u'\u017F');
  }

  bool standsAt(std::u16string_view subject, std::size_t at, std::size_t index) const {
    const std::u16string& literal = literals[index];
    if (at > subject.size() || subject.size() - at < literal.size()) return false;
    for (std::size_t k = 0; k < literal.size(); ++k) {
      if (!same(subject[at + k], literal[k])) return false;
    }
    return true;
  }

  // The last start s in [lineStart, lineEnd) from which the pattern matches,
  // or npos: every literal placed as late as it can go, from the last one
  // backwards. Any start of the first literal up to s matches as well.
  std::size_t lastStart(std::u16string_view subject, std::size_t lineStart,
                        std::size_t lineEnd) const {
    std::size_t end = lineEnd;
    for (std::size_t index = literals.size(); index-- > 0;) {
      const std::size_t size = literals[index].size();
      if (end < lineStart || end - lineStart < size) return npos;
      std::size_t at = end - size;
      while (!standsAt(subject, at, index)) {
        if (at == lineStart) return npos;
        --at;
      }
      end = at;
    }
    return end;
  }

  // The first start of the first literal in [from, last], or npos.
  std::size_t nextStart(std::u16string_view subject, std::size_t from, std::size_t last) const {
    for (std::size_t at = from; at <= last; ++at) {
      if (standsAt(subject, at, 0)) return at;
    }
    return npos;
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

namespace {

// The pattern as a LiteralChain, or none when it holds anything else:
// classes, alternatives, anchors, other repeats, escapes of letters or
// digits, a line feed, or (in caseless mode) a letter outside ASCII.
std::optional<LiteralChain> literalChain(std::u16string_view pattern, bool ignoreCase) {
  LiteralChain chain;
  chain.ignoreCase = ignoreCase;
  bool afterRun = true;  // the next literal character starts a new literal
  auto isRepeat = [&](std::size_t at) {
    if (at >= pattern.size()) return false;
    const char16_t next = pattern[at];
    return next == u'?' || next == u'*' || next == u'+' ||
           (next == u'{' && at + 1 < pattern.size() &&
            ((pattern[at + 1] >= u'0' && pattern[at + 1] <= u'9') || pattern[at + 1] == u','));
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
      const bool wordCharacter = (literal >= u'0' && literal <= u'9') || isAsciiLetter(literal) ||
                                 literal == u'_' || literal >= 0x80;
      if (wordCharacter) return std::nullopt;
    } else if (std::u16string_view(u"^$|?*+()[].").find(literal) != std::u16string_view::npos ||
               (literal == u'{' && isRepeat(i))) {
      return std::nullopt;
    }
    if (literal == u'\n' || (ignoreCase && literal >= 0x80) || isRepeat(i + width)) {
      return std::nullopt;
    }
    if (afterRun) chain.literals.emplace_back();
    chain.literals.back().push_back(literal);
    afterRun = false;
    i += width;
  }
  if (chain.literals.empty()) return std::nullopt;
  return chain;
}

// The GBK decoder (runtime/codepage.h) reads a byte below 0x81, and 0xFF, as
// one character, and a lead byte 0x81-0xFE with a trail byte 0x40-0x7E or
// 0x80-0xFE as one. Each such character is one UTF-16 unit, outside ASCII but
// for the ASCII bytes themselves, and encodes back to the same bytes
// (tests/runtime/codepage_test.cpp holds the decoder to that for every pair).
// A lead byte with any other follower, or none, decodes to U+FFFD, which
// does not come back as the same bytes.
bool isGbkLead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
bool isGbkTrail(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFE);
}

unsigned char foldAsciiByte(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 32) : byte;
}

// A literal of a LiteralChain as GBK bytes, all of them ASCII: an ASCII
// character is the same one byte in GBK and one unit in UTF-16.
struct ByteLiteral {
  std::string bytes;  // folded to lower case when the chain ignores case
  bool ignoreCase = true;
  // The first two bytes as either case, for the candidate search.
  unsigned char first[2] = {0, 0};
  unsigned char second[2] = {0, 0};

  ByteLiteral(std::u16string_view literal, bool caseless) : ignoreCase(caseless) {
    for (char16_t unit : literal) {
      const auto byte = static_cast<unsigned char>(unit);
      bytes.push_back(static_cast<char>(ignoreCase ? foldAsciiByte(byte) : byte));
    }
    auto cases = [&](std::size_t at, unsigned char* both) {
      const auto byte = static_cast<unsigned char>(bytes[std::min(at, bytes.size() - 1)]);
      both[0] = byte;
      both[1] =
          ignoreCase && byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 32) : byte;
    };
    cases(0, first);
    cases(1, second);
  }

  std::size_t size() const { return bytes.size(); }

  bool standsAt(const unsigned char* subject, std::size_t at) const {
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      const unsigned char byte = ignoreCase ? foldAsciiByte(subject[at + k]) : subject[at + k];
      if (byte != static_cast<unsigned char>(bytes[k])) return false;
    }
    return true;
  }

  // The first place in [from, limit) where the literal stands as bytes, on
  // a character start or not; npos when there is none.
  std::size_t find(const unsigned char* subject, std::size_t from, std::size_t limit) const {
    const std::size_t m = bytes.size();
    if (from > limit || limit - from < m) return npos;
    const std::size_t last = limit - m;  // the last place it can start
    std::size_t at = from;
#if defined(__SSE2__)
    // Sixteen places at a time, passing over those where the first two bytes
    // differ; a one-byte literal compares only its first.
    const __m128i first0 = _mm_set1_epi8(static_cast<char>(first[0]));
    const __m128i first1 = _mm_set1_epi8(static_cast<char>(first[1]));
    const __m128i second0 = _mm_set1_epi8(static_cast<char>(second[0]));
    const __m128i second1 = _mm_set1_epi8(static_cast<char>(second[1]));
    // With m >= 2 the second load ends at at + 17 <= last + m <= limit.
    for (; at + 15 <= last; at += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(subject + at));
      __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(here, first0), _mm_cmpeq_epi8(here, first1));
      if (m >= 2) {
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(subject + at + 1));
        hits = _mm_and_si128(
            hits, _mm_or_si128(_mm_cmpeq_epi8(next, second0), _mm_cmpeq_epi8(next, second1)));
      }
      for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0;
           mask &= mask - 1) {
        const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
        if (standsAt(subject, candidate)) return candidate;
      }
    }
#endif
    for (; at <= last; ++at) {
      if (standsAt(subject, at)) return at;
    }
    return npos;
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

// A forward walk over a GBK subject by characters, counting the UTF-16 units
// before its place. It stops for good at the first byte sequence that is not
// one of the characters above.
class GbkWalk {
 public:
  explicit GbkWalk(std::string_view subject)
      : bytes_(reinterpret_cast<const unsigned char*>(subject.data())), size_(subject.size()) {}

  // Moves to the first character start at or after target (at most the
  // size) and returns it; short of target when the walk has stopped.
  std::size_t advanceTo(std::size_t target) {
    while (at_ < target && clean_) {
#if defined(__SSE2__)
      // ASCII is one character a byte: a block without a byte of 0x80 or
      // above is passed at once, and a block with one up to that byte.
      if (target - at_ >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_ + at_));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
        at_ += high == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(high));
        if (high == 0) continue;
      }
#endif
      const unsigned char byte = bytes_[at_];
      if (!isGbkLead(byte)) {
        ++at_;
      } else if (at_ + 1 < size_ && isGbkTrail(bytes_[at_ + 1])) {
        at_ += 2;
        ++pairs_;
      } else {
        clean_ = false;
      }
    }
    return at_;
  }

  // The UTF-16 units before the walk's place.
  std::size_t units() const { return at_ - pairs_; }
  bool clean() const { return clean_; }

 private:
  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::size_t pairs_ = 0;
  bool clean_ = true;
};

// A LiteralChain whose literals are all ASCII, run over the GBK bytes of a
// subject that holds only the characters above: each of them is one UTF-16
// unit, so the engine's matches can be found without the UTF-16 form.
struct ByteChain {
  std::vector<ByteLiteral> literals;
  std::vector<LiteralChain::Run> runs;
};

// The chain on bytes, or none when a literal holds a character beyond ASCII.
std::optional<ByteChain> byteChain(const LiteralChain& chain) {
  ByteChain bytes;
  for (const std::u16string& literal : chain.literals) {
    for (char16_t unit : literal) {
      if (unit >= 0x80) return std::nullopt;
    }
    bytes.literals.emplace_back(literal, chain.ignoreCase);
  }
  bytes.runs = chain.runs;
  return bytes;
}

// The line feed that ends the line of the current start, looked for a window
// at a time just ahead of the literal search, so that the scan reads bytes
// the search is about to read anyway instead of a pass of its own over a
// subject of megabytes. Every byte is scanned at most once.
class LineFeedScan {
 public:
  LineFeedScan(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  // Starts looking from start on; starts only increase.
  void moveTo(std::size_t start) {
    if (start > limit_) {
      limit_ = start;
      final_ = start >= size_;
    }
  }
  // From the current start up to limit() there is no line feed; final()
  // when limit() is the line feed (or the subject's end) that ends the line.
  std::size_t limit() const { return limit_; }
  bool final() const { return final_; }

  void extend() {
    if (final_) return;
    const std::size_t end = std::min(size_, limit_ + kWindow);
    const void* feed = std::memchr(bytes_ + limit_, '\n', end - limit_);
    if (feed != nullptr) {
      limit_ = static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - bytes_);
      final_ = true;
    } else {
      limit_ = end;
      final_ = end == size_;
    }
  }

  std::size_t lineEnd() {
    while (!final_) extend();
    return limit_;
  }

 private:
  static constexpr std::size_t kWindow = 16 * 1024;
  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t limit_ = 0;
  bool final_ = false;
};

// The matches of a byte chain on a GBK subject, as units (for the engine's
// offsets) and as bytes: the same matches the UTF-16 route finds, each with
// its literals placed as early as they go, in order, on one line. False, with
// nothing found, when the subject holds a byte sequence that is not a
// character of the walk: its UTF-16 form is then the one to search.
//
// A lazy run ends at the first place from which the rest of the pattern still
// matches, and the rest matches from a place exactly when its literals can be
// placed, in order, each at its earliest, before the line ends; if the earliest
// place of the next literal leaves the rest no room, no later place does. So a
// start matches exactly when that placement succeeds, and it gives the groups.
// Once a start on a line fails, every later start on that line fails too.
bool findByteChainMatches(const ByteChain& chain, bool global, std::string_view subject,
                          FatalVector<PCRE2_SIZE>& unitOffsets,
                          FatalVector<PCRE2_SIZE>& byteOffsets, std::size_t stride) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(subject.data());
  const std::size_t size = subject.size();
  const std::size_t count = chain.literals.size();
  GbkWalk walk(subject);
  // Where each literal of the current start stands: bytes, then units.
  std::vector<std::size_t> atByte(count);
  std::vector<std::size_t> atUnit(count);
  LineFeedScan line(bytes, size);
  std::size_t from = 0;
  while (from < size) {
    const std::size_t start = chain.literals[0].find(bytes, from, size);
    if (start == ByteLiteral::npos) break;
    const std::size_t reached = walk.advanceTo(start);
    if (!walk.clean()) return false;
    if (reached != start) {  // the first byte there is the second half of a pair
      from = reached;
      continue;
    }
    line.moveTo(start);
    atByte[0] = start;
    atUnit[0] = walk.units();
    std::size_t next = start + chain.literals[0].size();
    bool placed = true;
    for (std::size_t k = 1; k < count && placed; ++k) {
      const std::size_t m = chain.literals[k].size();
      for (;;) {
        const std::size_t at = chain.literals[k].find(bytes, next, line.limit());
        if (at == ByteLiteral::npos) {
          if (line.final()) {
            placed = false;
            break;
          }
          // Not in the part of the line known so far: on into the next window,
          // again from the last places where the literal could still begin.
          if (line.limit() >= next + m) next = line.limit() - m + 1;
          line.extend();
          continue;
        }
        const std::size_t reached = walk.advanceTo(at);
        if (!walk.clean()) return false;
        if (reached == at) {
          atByte[k] = at;
          atUnit[k] = walk.units();
          next = at + chain.literals[k].size();
          break;
        }
        next = reached;
      }
    }
    if (!placed) {
      from = line.lineEnd() + 1;
      continue;
    }
    // The whole match, then each group: a run before the next literal spans
    // up to it when it is the last run there, and is empty otherwise.
    const std::size_t first = unitOffsets.size();
    unitOffsets.resize(first + stride, PCRE2_UNSET);
    byteOffsets.resize(first + stride, PCRE2_UNSET);
    const auto endByte = [&](std::size_t k) { return atByte[k] + chain.literals[k].size(); };
    const auto endUnit = [&](std::size_t k) { return atUnit[k] + chain.literals[k].size(); };
    unitOffsets[first] = atUnit[0];
    unitOffsets[first + 1] = endUnit(count - 1);
    byteOffsets[first] = atByte[0];
    byteOffsets[first + 1] = endByte(count - 1);
    std::size_t slot = first + 2;
    for (std::size_t r = 0; r < chain.runs.size(); ++r) {
      if (!chain.runs[r].grouped) continue;
      const std::size_t k = chain.runs[r].after;
      const bool spans =
          k + 1 < count && (r + 1 == chain.runs.size() || chain.runs[r + 1].after != k);
      unitOffsets[slot] = endUnit(k);
      unitOffsets[slot + 1] = spans ? atUnit[k + 1] : endUnit(k);
      byteOffsets[slot] = endByte(k);
      byteOffsets[slot + 1] = spans ? atByte[k + 1] : endByte(k);
      slot += 2;
    }
    if (!global) break;
    from = next;
  }
  // The matches are right only if the whole subject decodes as the walk reads it.
  walk.advanceTo(size);
  return walk.clean();
}

}  // namespace

struct CodeFree {
  void operator()(pcre2_code_16* code) const { pcre2_code_free_16(code); }
};

// The regular-expression object with its options, as the last create() set it.
struct RegExp {
  bool ignoreCase = true;
  bool global = true;
  std::u16string pattern;
  // Null when the pattern is not valid: every run on it then fails.
  std::unique_ptr<pcre2_code_16, CodeFree> code;
  std::uint32_t groupCount = 0;
  // Set when the pattern is a literal chain; code then matches only at the
  // start it is given.
  std::optional<LiteralChain> chain;
  // Set when the chain's literals are all ASCII: the run then looks at the
  // subject's GBK bytes, and makes the UTF-16 form only when they do not
  // decode one unit a character.
  std::optional<ByteChain> byteChain;
};

// The subject of a run: its UTF-16 form, or its GBK bytes when the matches
// were found on those; the other form is made once, only when an operation
// asks for it.
struct Subject {
  explicit Subject(std::u16string text) : onBytes(false), units_(std::move(text)) {}
  // bytes decode one unit a character, each back to the same bytes.
  explicit Subject(Text bytes) : onBytes(true), bytes_(std::move(bytes)) {}

  const std::u16string& units() const {
    if (onBytes) std::call_once(otherOnce_, [this] { units_ = wideFromText(bytes_); });
    return units_;
  }

  // The subject in GBK: what a position is searched in. Made from the units
  // only when asked: a reply of megabytes is not converted for every match.
  const Text& text() const {
    if (!onBytes) std::call_once(otherOnce_, [this] { bytes_ = textFromWide(units_); });
    return bytes_;
  }

  const bool onBytes;

 private:
  mutable std::once_flag otherOnce_;
  mutable std::u16string units_;
  mutable Text bytes_;
};

// Matches as offsets into the subject they were found in: for each match
// the start and end of the whole match and of every group, in UTF-16 units,
// PCRE2_UNSET for a group that took no part; on a subject kept as bytes, the
// same offsets in bytes beside them. Texts are made on demand.
struct MatchCollection {
  std::shared_ptr<const Subject> subject;
  std::uint32_t groupCount = 0;
  FatalVector<PCRE2_SIZE> offsets;
  FatalVector<PCRE2_SIZE> byteOffsets;

  std::size_t stride() const { return 2 * (static_cast<std::size_t>(groupCount) + 1); }
  std::size_t count() const { return offsets.size() / stride(); }
  const PCRE2_SIZE* match(std::size_t index) const { return offsets.data() + index * stride(); }
  // The text of group (0: the whole match) of match index; empty for an
  // unset group. Bytes that decode one unit a character and come back the
  // same are their own GBK text.
  Text text(std::size_t index, std::size_t group) const {
    const std::size_t at = index * stride() + 2 * group;
    const PCRE2_SIZE start = offsets[at];
    const PCRE2_SIZE end = offsets[at + 1];
    if (start == PCRE2_UNSET || end == PCRE2_UNSET || end <= start) return Text();
    if (subject->onBytes) {
      const std::string_view bytes = subject->text().view();
      // Matches are mostly read in order, and on a large subject the next
      // one's group lies far beyond what the cache still holds: ask for it now.
      const std::size_t ahead = at + stride();
      if (ahead < byteOffsets.size() && byteOffsets[ahead] != PCRE2_UNSET) {
        __builtin_prefetch(bytes.data() + byteOffsets[ahead]);
      }
      return Text(bytes.substr(byteOffsets[at], byteOffsets[at + 1] - byteOffsets[at]));
    }
    return textFromWide(slice(subject->units(), start, end));
  }
};

namespace {

// A literal chain is compiled anchored: the run picks the starts itself.
std::unique_ptr<pcre2_code_16, CodeFree> compile(const std::u16string& pattern, bool ignoreCase,
                                                 bool multiline, bool literalChain) {
  std::unique_ptr<pcre2_compile_context_16, CompileContextFree> context(
      pcre2_compile_context_create_16(generalContext()));
  if (context == nullptr) return nullptr;
  // "." must exclude the line feed and nothing else.
  pcre2_set_newline_16(context.get(), PCRE2_NEWLINE_LF);
  // Closer to the object's dialect: "\uhhhh" escapes, a reference to a group
  // that did not take part matches the empty text, and "$" without
  // multiline means the very end. The callouts count the run's steps; they
  // cost about a factor of three in speed, which buys the bound on the run
  // where the pattern is not a literal chain.
  std::uint32_t options =
      PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY;
  options |= literalChain ? PCRE2_ANCHORED : PCRE2_AUTO_CALLOUT;
  if (ignoreCase) options |= PCRE2_CASELESS;
  if (multiline) options |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  std::unique_ptr<pcre2_code_16, CodeFree> code(
      pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern.data()), pattern.size(), options,
                       &error, &errorOffset, context.get()));
  // Without JIT support the interpreter gives the same matches, only slower.
  if (code != nullptr) pcre2_jit_compile_16(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

// The matches of a literal chain, left to right, each search from where the
// previous match ended; only starts that will match reach the engine, which
// stays bound by its match limit all the same.
FatalVector<PCRE2_SIZE> findChainMatches(const RegExp& regExp, const std::u16string& subject,
                                         pcre2_match_data_16* matchData,
                                         pcre2_match_context_16* context) {
  FatalVector<PCRE2_SIZE> offsets;
  const LiteralChain& chain = *regExp.chain;
  const std::u16string_view units(subject);
  const std::size_t stride = 2 * (static_cast<std::size_t>(regExp.groupCount) + 1);
  std::uint32_t options = 0;
  std::size_t lineStart = 0;
  std::size_t from = 0;
  while (lineStart <= units.size()) {
    const std::size_t lineFeed = units.find(u'\n', lineStart);
    const std::size_t lineEnd = lineFeed == std::u16string_view::npos ? units.size() : lineFeed;
    const std::size_t last = chain.lastStart(units, lineStart, lineEnd);
    while (last != LiteralChain::npos) {
      const std::size_t start = chain.nextStart(units, from, last);
      if (start == LiteralChain::npos) break;
      const int result =
          pcre2_match_16(regExp.code.get(), reinterpret_cast<PCRE2_SPTR16>(subject.data()),
                         subject.size(), start, options, matchData, context);
      options = PCRE2_NO_UTF_CHECK;
      if (result == PCRE2_ERROR_NOMATCH) {
        from = start + 1;
        continue;
      }
      if (result < 0) return offsets;
      const PCRE2_SIZE* found = pcre2_get_ovector_pointer_16(matchData);
      offsets.insert(offsets.end(), found, found + stride);
      if (!regExp.global) return offsets;
      from = found[1];  // never empty: the first literal is not
    }
    if (lineFeed == std::u16string_view::npos) break;
    lineStart = lineFeed + 1;
    from = lineStart;
  }
  return offsets;
}

// Every match from left to right (only the first without global); a search
// starts where the previous match ended, one character later after an empty
// match. A run that hits a limit ends there with the matches found so far.
FatalVector<PCRE2_SIZE> findMatches(const RegExp& regExp, const std::u16string& subject) {
  FatalVector<PCRE2_SIZE> offsets;
  std::unique_ptr<pcre2_match_data_16, MatchDataFree> matchData(
      pcre2_match_data_create_from_pattern_16(regExp.code.get(), generalContext()));
  std::unique_ptr<pcre2_match_context_16, MatchContextFree> context(
      pcre2_match_context_create_16(generalContext()));
  if (matchData == nullptr || context == nullptr) return offsets;
  std::uint64_t budget = kStepBudgetBase + kStepBudgetPerUnit * subject.size();
  pcre2_set_callout_16(context.get(), spendStep, &budget);
  pcre2_set_match_limit_16(context.get(), kMatchLimit);
  pcre2_set_depth_limit_16(context.get(), kDepthLimit);
  pcre2_set_heap_limit_16(context.get(), kHeapLimitKiB);
  pcre2_jit_stack_assign_16(context.get(), nullptr, jitStack());

  const auto text = reinterpret_cast<PCRE2_SPTR16>(subject.data());
  const PCRE2_SIZE length = subject.size();
  const std::size_t stride = 2 * (static_cast<std::size_t>(regExp.groupCount) + 1);
  if (regExp.chain) return findChainMatches(regExp, subject, matchData.get(), context.get());
  PCRE2_SIZE start = 0;
  // The subject is checked for valid UTF-16 once; checking again on every
  // call would make a run over a large subject quadratic.
  std::uint32_t options = 0;
  for (;;) {
    const int result = pcre2_match_16(regExp.code.get(), text, length, start, options,
                                      matchData.get(), context.get());
    options = PCRE2_NO_UTF_CHECK;
    if (result < 0) break;
    const PCRE2_SIZE* found = pcre2_get_ovector_pointer_16(matchData.get());
    offsets.insert(offsets.end(), found, found + stride);
    if (!regExp.global) break;
    start = found[1];
    if (found[1] <= found[0]) {
      if (start >= length) break;
      const bool pair = start + 1 < length && isHighSurrogate(subject[start]) &&
                        isLowSurrogate(subject[start + 1]);
      start += pair ? 2 : 1;
    }
  }
  return offsets;
}

bool isDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// Appends replacement for one match, with its "$" references resolved.
void appendReplacement(std::u16string& out, std::u16string_view replacement,
                       const std::u16string& subject, const PCRE2_SIZE* match,
                       std::uint32_t groupCount) {
  auto appendGroup = [&](std::size_t group) {
    const PCRE2_SIZE start = match[2 * group];
    const PCRE2_SIZE end = match[2 * group + 1];
    if (start != PCRE2_UNSET && end != PCRE2_UNSET && end > start) {
      out.append(slice(subject, start, end));
    }
  };
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char16_t unit = replacement[i];
    if (unit != u'$' || i + 1 == replacement.size()) {
      out.push_back(unit);
      continue;
    }
    const char16_t next = replacement[i + 1];
    if (next == u'$') {
      out.push_back(u'$');
      ++i;
    } else if (next == u'&') {
      appendGroup(0);
      ++i;
    } else if (next == u'`') {
      out.append(slice(subject, 0, match[0]));
      ++i;
    } else if (next == u'\'') {
      out.append(slice(subject, match[1], subject.size()));
      ++i;
    } else if (isDigit(next)) {
      // Two digits when they name an existing group, else one digit.
      const std::size_t one = next - u'0';
      const std::size_t two = i + 2 < replacement.size() && isDigit(replacement[i + 2])
                                  ? one * 10 + (replacement[i + 2] - u'0')
                                  : 0;
      if (two >= 1 && two <= groupCount) {
        appendGroup(two);
        i += 2;
      } else if (one >= 1 && one <= groupCount) {
        appendGroup(one);
        ++i;
      } else {
        out.push_back(u'$');
      }
    } else {
      out.push_back(u'$');
    }
  }
}

}  // namespace
}  // namespace regex_detail

using regex_detail::MatchCollection;
using regex_detail::RegExp;
using regex_detail::Subject;

RegexObject::RegexObject() = default;

RegexObject::RegexObject(const RegexObject& other)
    : regExp_(other.regExp_), matches_(other.matches_), subject_(other.subject_) {}

RegexObject& RegexObject::operator=(const RegexObject& other) {
  regExp_ = other.regExp_;
  matches_ = other.matches_;
  subject_ = other.subject_;
  return *this;
}

RegexObject::~RegexObject() = default;

bool RegexObject::create(const Text& pattern, const Text& subject, bool caseSensitive,
                         bool multiline, bool global, bool expandQuotes) {
  return run(pattern, subject, nullptr, caseSensitive, multiline, global, expandQuotes);
}

bool RegexObject::create(const Text& pattern, Text&& subject, bool caseSensitive, bool multiline,
                         bool global, bool expandQuotes) {
  return run(pattern, subject, &subject, caseSensitive, multiline, global, expandQuotes);
}

bool RegexObject::run(const Text& pattern, const Text& subject, Text* owned, bool caseSensitive,
                      bool multiline, bool global, bool expandQuotes) {
  regExp_.reset();
  matches_.reset();

  auto regExp = std::make_shared<RegExp>();
  regExp->ignoreCase = !caseSensitive;
  regExp->global = global;
  if (expandQuotes) {
    regExp->pattern = wideFromText(expandQuotePlaceholders(pattern));
  } else {
    regExp->pattern = wideFromText(pattern);
  }

  regExp->chain = regex_detail::literalChain(regExp->pattern, regExp->ignoreCase);
  regExp->code = regex_detail::compile(regExp->pattern, regExp->ignoreCase, multiline,
                                       regExp->chain.has_value());
  if (regExp->code != nullptr) {
    pcre2_pattern_info_16(regExp->code.get(), PCRE2_INFO_CAPTURECOUNT, &regExp->groupCount);
    if (regExp->chain) {
      auto byteChain = regex_detail::byteChain(*regExp->chain);
      const auto groups = std::count_if(regExp->chain->runs.begin(), regExp->chain->runs.end(),
                                        [](const auto& run) { return run.grouped; });
      if (byteChain && static_cast<std::uint32_t>(groups) == regExp->groupCount) {
        regExp->byteChain = std::move(byteChain);
      }
    }
  }
  regExp_ = regExp;

  auto matches = std::make_shared<MatchCollection>();
  matches->groupCount = regExp->groupCount;
  bool found = false;
  if (regExp->byteChain) {
    // The subject is kept as it came; an rvalue gives up its storage to it.
    auto kept = std::make_shared<const Subject>(owned != nullptr ? std::move(*owned)
                                                                 : Text(subject.view()));
    found = regex_detail::findByteChainMatches(*regExp->byteChain, global, kept->text().view(),
                                               matches->offsets, matches->byteOffsets,
                                               matches->stride());
    if (found) {
      subject_ = std::move(kept);
    } else {
      matches->offsets.clear();
      matches->byteOffsets.clear();
      subject_ = std::make_shared<const Subject>(wideFromText(kept->text()));
    }
  } else {
    subject_ = std::make_shared<const Subject>(wideFromText(subject));
  }
  if (regExp->code == nullptr) return false;

  matches->subject = subject_;
  if (!found) matches->offsets = regex_detail::findMatches(*regExp, subject_->units());
  matches_ = std::move(matches);
  return true;
}

Text RegexObject::pattern() const {
  return regExp_ == nullptr ? Text() : textFromWide(regExp_->pattern);
}

Text RegexObject::replace(const Text& replacement) const {
  if (matches_ == nullptr) return Text();
  const std::u16string& subject = matches_->subject->units();
  const std::u16string with = wideFromText(replacement);
  std::u16string out;
  out.reserve(subject.size());
  PCRE2_SIZE copied = 0;
  for (std::size_t i = 0; i < matches_->count(); ++i) {
    const PCRE2_SIZE* match = matches_->match(i);
    out.append(regex_detail::slice(subject, copied, match[0]));
    regex_detail::appendReplacement(out, with, subject, match, matches_->groupCount);
    copied = match[1];
  }
  out.append(regex_detail::slice(subject, copied, subject.size()));
  return textFromWide(out);
}

int RegexObject::matchCount() const {
  return matches_ == nullptr ? 0 : regex_detail::clampToInt(matches_->count());
}

int RegexObject::subMatchCount() const {
  return matches_ == nullptr || matches_->count() == 0 ? 0 : static_cast<int>(matches_->groupCount);
}

Text RegexObject::matchText(int matchNumber, int* position) const {
  return matchPart(matchNumber, 0, position);
}

Text RegexObject::subMatchText(int matchNumber, int subMatchNumber, int* position) const {
  return matchPart(matchNumber, subMatchNumber >= 1 ? subMatchNumber : -1, position);
}

Text RegexObject::matchPart(int matchNumber, int group, int* position) const {
  Text found;
  int firstIndex = 0;
  const std::int64_t index = static_cast<std::int64_t>(matchNumber) - 1;
  if (matches_ != nullptr && index >= 0 && static_cast<std::size_t>(index) < matches_->count()) {
    const PCRE2_SIZE* match = matches_->match(static_cast<std::size_t>(index));
    firstIndex = regex_detail::clampToInt(match[0]);
    if (group >= 0 && static_cast<std::uint32_t>(group) <= matches_->groupCount) {
      found = matches_->text(static_cast<std::size_t>(index), static_cast<std::size_t>(group));
    }
  }
  if (position != nullptr) searchPosition(found, firstIndex, position);
  return found;
}

void RegexObject::searchPosition(const Text& found, int firstIndex, int* position) const {
  static const Text integerZero("0");
  const Text& subject = subject_ == nullptr ? integerZero : subject_->text();
  // The case rule is the reverse of the pattern's, and there is no rule at all
  // (an exact search) before the first create().
  const bool ignoreCase = regExp_ != nullptr && !regExp_->ignoreCase;
  *position = findText(subject, found, firstIndex, ignoreCase) - 1;
}

}  // namespace vendrake
