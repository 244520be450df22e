#pragma once

// The literal-chain scan on a subject's GBK bytes, for chains whose literals
// are all ASCII: a reply's matches found without its UTF-16 copy.
//
//   if (const auto bytes = byteChain(chain)) {
//     found = findByteChainMatches(*bytes, true, subject.view(), units, byteOffsets, stride);
//   }
//
// While every character of the subject is one the GBK decoder reads as one
// UTF-16 unit (ASCII, 0x80, 0xFF and the lead-trail pairs), the chain's
// matches can be found on the bytes, counting units as it goes.
//
// What this promises: findByteChainMatches() gives exactly the matches, groups
// and offsets (in units, and in bytes beside them) that the engine gives on
// the UTF-16 form, or says that the subject holds a byte sequence the walk
// cannot read, and the UTF-16 form must be searched instead. A literal is
// never accepted where its first byte is the second half of a pair.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pattern/literal_chain.h"
#include "runtime/ascii.h"
#include "runtime/fatal_allocator.h"

namespace vendrake::regex_detail {

// An offset for a group that took no part in its match (the engine's own
// value for it).
inline constexpr std::size_t kUnsetOffset = static_cast<std::size_t>(-1);

// A literal of a LiteralChain as GBK bytes, all of them ASCII: an ASCII
// character is the same one byte in GBK and one unit in UTF-16.
struct ByteLiteral {
  ByteString bytes;  // folded to lower case when the chain ignores case
  bool ignoreCase = true;
  // The first two bytes as either case, for the candidate search.
  unsigned char first[2] = {0, 0};
  unsigned char second[2] = {0, 0};

  ByteLiteral(std::u16string_view literal, bool caseless) : ignoreCase(caseless) {
    for (char16_t unit : literal) {
      const auto byte = static_cast<unsigned char>(unit);
      bytes.push_back(static_cast<char>(ignoreCase ? toAsciiLower(byte) : byte));
    }
    auto cases = [&](std::size_t at, unsigned char* both) {
      const auto byte = static_cast<unsigned char>(bytes[std::min(at, bytes.size() - 1)]);
      both[0] = byte;
      both[1] = ignoreCase ? toAsciiUpper(byte) : byte;
    };
    cases(0, first);
    cases(1, second);
  }

  std::size_t size() const { return bytes.size(); }

  bool standsAt(const unsigned char* subject, std::size_t at) const {
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      const unsigned char byte = ignoreCase ? toAsciiLower(subject[at + k]) : subject[at + k];
      if (byte != static_cast<unsigned char>(bytes[k])) return false;
    }
    return true;
  }

  // The first place in [from, limit) where the literal stands as bytes, on
  // a character start or not; npos when there is none.
  std::size_t find(const unsigned char* subject, std::size_t from, std::size_t limit) const;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

// A LiteralChain whose literals are all ASCII, run over the GBK bytes of a
// subject that holds only the characters above: each of them is one UTF-16
// unit, so the engine's matches can be found without the UTF-16 form.
struct ByteChain {
  FatalVector<ByteLiteral> literals;
  FatalVector<LiteralChain::Run> runs;
};

// The chain on bytes, or none when a literal holds a character beyond ASCII.
std::optional<ByteChain> byteChain(const LiteralChain& chain);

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
                          FatalVector<std::size_t>& unitOffsets,
                          FatalVector<std::size_t>& byteOffsets, std::size_t stride);

}  // namespace vendrake::regex_detail
