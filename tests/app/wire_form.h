#pragma once

#include <simdjson.h>

#include <string>

namespace vendrake {

// The real replies as the site sends them: compact (keys in order, no blanks,
// non-ASCII as is), with "<", ">" and "&" written as \u escapes.
inline std::string wireForm(const std::string& saved) {
  std::string compact(saved.size(), '\0');
  std::size_t length = 0;
  if (simdjson::minify(saved.data(), saved.size(), compact.data(), length)) return {};
  compact.resize(length);
  std::string wire;
  for (const char c : compact) {
    wire += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : c == '&' ? "\\u0026" : std::string(1, c);
  }
  return wire;
}

}  // namespace vendrake
