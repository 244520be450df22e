#pragma once

// ASCII character and string-view helpers for protocol text (header names,
// schemes, host names, digits) and for the ASCII parts of patterns and GBK
// text. Units of 0x80 and above are never letters, digits or blanks here, so
// GBK, UTF-8 and UTF-16 text beyond ASCII passes through unchanged.
//
//   if (startsWithIgnoringAsciiCase(line, "content-")) ...
//   const std::string_view value = trimAsciiBlanks(line.substr(colon + 1));

#include <algorithm>
#include <concepts>
#include <string>
#include <string_view>

namespace vendrake {

// The code units the character helpers take: bytes of either signedness and
// UTF-16 units. A signed byte of 0x80 and above is negative, never ASCII.
template <class C>
concept AsciiUnit = std::same_as<C, char> || std::same_as<C, signed char> ||
    std::same_as<C, unsigned char> || std::same_as<C, char16_t>;

template <AsciiUnit C>
constexpr bool isAsciiDigit(C c) {
  return c >= C{'0'} && c <= C{'9'};
}
template <AsciiUnit C>
constexpr bool isAsciiUpper(C c) {
  return c >= C{'A'} && c <= C{'Z'};
}
template <AsciiUnit C>
constexpr bool isAsciiLower(C c) {
  return c >= C{'a'} && c <= C{'z'};
}
template <AsciiUnit C>
constexpr bool isAsciiAlpha(C c) {
  return isAsciiUpper(c) || isAsciiLower(c);
}
template <AsciiUnit C>
constexpr bool isAsciiAlphanumeric(C c) {
  return isAsciiDigit(c) || isAsciiAlpha(c);
}

// A blank is a space or a horizontal tab, as between a header's colon and its
// value.
constexpr bool isAsciiBlank(char c) { return c == ' ' || c == '\t'; }

// A control byte (below 0x20, and 0x7F) or a space: what would end a request
// line or a header name early.
constexpr bool isAsciiControlOrSpace(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

template <AsciiUnit C>
constexpr C toAsciiLower(C c) {
  return isAsciiUpper(c) ? static_cast<C>(c - C{'A'} + C{'a'}) : c;
}
template <AsciiUnit C>
constexpr C toAsciiUpper(C c) {
  return isAsciiLower(c) ? static_cast<C>(c - C{'a'} + C{'A'}) : c;
}

// A copy of text with its ASCII letters in lower case.
inline std::string asciiLowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = toAsciiLower(c);
  return lowered;
}

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return toAsciiLower(x) == toAsciiLower(y);
         });
}

constexpr bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

constexpr bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equalsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

// The view without spaces and tabs at either end.
constexpr std::string_view trimAsciiBlanks(std::string_view text) {
  while (!text.empty() && isAsciiBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace vendrake
