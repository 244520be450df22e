#pragma once

// Tests of what happens when memory runs out: a limit on the address space
// of the (child) process that runs the statement under test.
//
//   EXPECT_EXIT({ limitAddressSpace(1 << 20); ... }, ExitedWithCode(255), ...);

#include <sys/resource.h>

#include <cstddef>
#include <fstream>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VENDRAKE_ADDRESS_SANITIZER 1
#endif
#endif

namespace vendrake {

#if defined(__SANITIZE_ADDRESS__) || defined(VENDRAKE_ADDRESS_SANITIZER)
// AddressSanitizer reserves terabytes of address space up front, so no limit
// can be set under it.
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Lets the process map at most extra bytes beyond what it has mapped now.
inline void limitAddressSpace(std::size_t extra) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t mappedKiB = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) mappedKiB = std::stoul(line.substr(7));
  }
  const rlimit limit{mappedKiB * 1024 + extra, mappedKiB * 1024 + extra};
  ::setrlimit(RLIMIT_AS, &limit);
}

}  // namespace vendrake
