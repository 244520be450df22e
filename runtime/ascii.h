#pragma once

// ASCII character and string-view helpers for protocol text (header names,
// schemes, host names, digits). Bytes of 0x80 and above are never letters,
// digits or blanks here, so GBK and UTF-8 text passes through unchanged.
//
//   if (startsWithIgnoringAsciiCase(line, "content-")) ...
//   const std::string_view value = trimAsciiBlanks(line.substr(colon + 1));

#include <algorithm>
#include <string_view>

namespace vendrake {

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
constexpr bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiAlphanumeric(char c) { return isAsciiDigit(c) || isAsciiAlpha(c); }

// A blank is a space or a horizontal tab, as between a header's colon and its
// value.
constexpr bool isAsciiBlank(char c) { return c == ' ' || c == '\t'; }

// A control byte (below 0x20, and 0x7F) or a space: what would end a request
// line or a header name early.
constexpr bool isAsciiControlOrSpace(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

constexpr char toAsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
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
