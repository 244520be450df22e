#pragma once

// Plain byte-loop models of the text operations' rules, for the fuzz targets
// to hold the real operations (and the routines built on them) against. A
// byte of 128 or above is a lead byte and takes the byte after it along.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline bool isLead(unsigned char byte) { return byte >= 0x80; }

inline unsigned char fold(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 32) : byte;
}

inline bool equalAt(std::string_view text, std::size_t i, std::string_view sought,
                    bool ignoreCase) {
  for (std::size_t k = 0; k < sought.size(); ++k) {
    const auto a = static_cast<unsigned char>(text[i + k]);
    const auto b = static_cast<unsigned char>(sought[k]);
    if (ignoreCase ? fold(a) != fold(b) : a != b) return false;
  }
  return true;
}

// Compare at each character start of the region; step a lead byte with its follower.
inline int findModel(std::string_view text, std::string_view sought, int start, bool ignoreCase) {
  const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
  if (from >= text.size()) return -1;
  if (sought.empty()) return 1;
  for (std::size_t i = from; i + sought.size() <= text.size();
       i += isLead(static_cast<unsigned char>(text[i])) ? 2 : 1) {
    if (equalAt(text, i, sought, ignoreCase)) return static_cast<int>(i + 1);
  }
  return -1;
}

inline std::vector<std::string> splitModel(std::string_view text, std::string_view delimiter,
                                           std::optional<int> maxCount) {
  std::vector<std::string> pieces;
  const std::size_t limit =
      maxCount ? static_cast<std::size_t>(std::max(*maxCount, 0)) : static_cast<std::size_t>(-1);
  if (text.empty() || limit == 0) return pieces;
  if (delimiter.empty()) return {std::string(text)};
  std::size_t pieceStart = 0;
  std::size_t i = 0;
  while (i + delimiter.size() <= text.size()) {
    if (text.substr(i, delimiter.size()) == delimiter) {
      pieces.emplace_back(text.substr(pieceStart, i - pieceStart));
      i += delimiter.size();
      pieceStart = i;
      if (pieces.size() == limit) return pieces;
    } else {
      i += isLead(static_cast<unsigned char>(text[i])) ? 2 : 1;
    }
  }
  if (pieceStart < text.size()) pieces.emplace_back(text.substr(pieceStart));
  return pieces;
}
