#pragma once

// Test data: the project's own fixtures in tests/fixtures, and the real
// replies other people saved, which the project does not copy: they are read
// from the shared folder beside the checkout (../shared), or from the folder
// VENDRAKE_SHARED names.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace vendrake {

// The bytes of a file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of a file in tests/fixtures; empty when it cannot be read.
inline std::string readFixture(std::string_view name) {
  return readFile(std::filesystem::path(VENDRAKE_FIXTURES) / name);
}

// The shared folder of real replies: fixtures/replies and real-replies.
inline std::filesystem::path sharedFolder() {
  const char* chosen = std::getenv("VENDRAKE_SHARED");
  return chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen)
                                              : std::filesystem::path(VENDRAKE_SHARED);
}

// A real reply of the shared fixtures/replies folder; empty when absent (the
// caller skips, naming sharedFolder()).
inline std::string readSharedReply(std::string_view name) {
  return readFile(sharedFolder() / "fixtures" / "replies" / name);
}

}  // namespace vendrake
