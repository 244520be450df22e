#pragma once

// Text and ByteArray as plain strings, for comparisons that read plainly, and
// failures that show a Text as its escaped bytes.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "runtime/text.h"

namespace vendrake {

inline std::string str(const Text& text) { return std::string(text.view()); }
inline std::string str(const ByteArray& bytes) { return std::string(bytes.view()); }

inline void PrintTo(const Text& text, std::ostream* out) {
  *out << testing::PrintToString(str(text));
}

}  // namespace vendrake
