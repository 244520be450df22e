#pragma once

// Test data: the project's own fixtures in tests/fixtures, and the real
// replies other people saved, which the project does not copy: they are read
// from the shared folder beside the checkout (../shared), or from the folder
// VENDRAKE_SHARED names.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

// Every reply of the shared folder's two folders and the project's own
// fixtures that hold records of both kinds, in a fixed order; empty when a
// shared folder is missing, which missing then names for the caller's skip.
inline std::vector<std::filesystem::path> replyBodies(std::filesystem::path& missing) {
  std::vector<std::filesystem::path> bodies;
  for (const auto* folder : {"real-replies", "fixtures/replies"}) {
    if (!std::filesystem::is_directory(sharedFolder() / folder)) {
      missing = sharedFolder() / folder;
      return {};
    }
    for (const auto& entry : std::filesystem::directory_iterator(sharedFolder() / folder)) {
      if (entry.path().extension() == ".json") bodies.push_back(entry.path());
    }
  }
  for (const char* own : {"mention-then-comment.json", "hots-and-pinned.json"}) {
    bodies.push_back(std::filesystem::path(VENDRAKE_FIXTURES) / own);
  }
  std::sort(bodies.begin(), bodies.end());
  return bodies;
}

}  // namespace vendrake
