#include "web/base64.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

namespace vendrake {
namespace {

using namespace std::string_view_literals;

TEST(Base64EncodeTest, EncodesShortInputsWithPadding) {
  struct Case {
    std::string_view bytes;
    std::string_view expected;
  };
  const Case cases[] = {
      {""sv, ""sv},
      {"a"sv, "YQ=="sv},
      {"ab"sv, "YWI="sv},
      {"abc"sv, "YWJj"sv},
      {"abcd"sv, "YWJjZA=="sv},
      {"\0"sv, "AA=="sv},
      {"\0\0\0"sv, "AAAA"sv},
      {"\xff"sv, "/w=="sv},
      {"\xff\xff\xff"sv, "////"sv},
      {"\0\xff"sv, "AP8="sv},
      {"\xfb\xff\xbf"sv, "+/+/"sv},
      {"user:pass"sv, "dXNlcjpwYXNz"sv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(base64Encode(ByteArray(c.bytes)).view(), c.expected);
  }
}

// Runs the system's base64 command over bytes; fails the test if it cannot.
std::string referenceEncoding(std::string_view bytes) {
  char path[] = "/tmp/vendrake_base64_XXXXXX";
  const int fd = mkstemp(path);
  if (fd == -1) {
    ADD_FAILURE() << "mkstemp failed";
    return {};
  }
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  std::string encoded;
  if (written) {
    const std::string command = std::string("base64 -w0 ") + path;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[512];
      std::size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) encoded.append(buffer, got);
      const int status = pclose(pipe);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << "base64 failed";
    } else {
      ADD_FAILURE() << "popen failed";
    }
  } else {
    ADD_FAILURE() << "cannot write " << path;
  }
  unlink(path);
  while (!encoded.empty() && encoded.back() == '\n') encoded.pop_back();
  return encoded;
}

TEST(Base64EncodeTest, AgreesWithTheSystemEncoderOnRandomInputs) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> length(0, 300);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(static_cast<std::size_t>(length(random)), '\0');
    for (char& b : bytes) b = static_cast<char>(byte(random));
    SCOPED_TRACE(round);
    SCOPED_TRACE(bytes.size());
    const Text encoded = base64Encode(ByteArray(bytes));
    EXPECT_EQ(encoded.size(), 4 * ((bytes.size() + 2) / 3));
    EXPECT_EQ(encoded.view(), referenceEncoding(bytes));
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace vendrake
