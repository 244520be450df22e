#include "pattern/gbk_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vendrake::regex_detail {
namespace {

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

}  // namespace

std::size_t ByteLiteral::find(const unsigned char* subject, std::size_t from,
                              std::size_t limit) const {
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

std::optional<ByteChain> byteChain(const LiteralChain& chain) {
  ByteChain bytes;
  for (const WideString& literal : chain.literals) {
    for (char16_t unit : literal) {
      if (unit >= 0x80) return std::nullopt;
    }
    bytes.literals.emplace_back(literal, chain.ignoreCase);
  }
  bytes.runs = chain.runs;
  return bytes;
}

bool findByteChainMatches(const ByteChain& chain, bool global, std::string_view subject,
                          FatalVector<std::size_t>& unitOffsets,
                          FatalVector<std::size_t>& byteOffsets, std::size_t stride) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(subject.data());
  const std::size_t size = subject.size();
  const std::size_t count = chain.literals.size();
  GbkWalk walk(subject);
  // Where each literal of the current start stands: bytes, then units.
  FatalVector<std::size_t> atByte(count);
  FatalVector<std::size_t> atUnit(count);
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
    unitOffsets.resize(first + stride, kUnsetOffset);
    byteOffsets.resize(first + stride, kUnsetOffset);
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

}  // namespace vendrake::regex_detail
