#pragma once

// The bytes of a file in tests/fixtures; empty when it cannot be read.

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace vendrake {

inline std::string readFixture(std::string_view name) {
  std::ifstream in(std::string(VENDRAKE_FIXTURES) + "/" + std::string(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vendrake
