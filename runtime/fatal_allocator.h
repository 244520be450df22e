#pragma once

// Memory for values whose size a caller's input decides: an allocator, and
// the string and vector types on it, that end the program with the fatal
// report when memory cannot be had instead of throwing std::bad_alloc.
//
//   FatalVector<std::size_t> offsets;  // grows like std::vector, or ends the program
//   ByteString bytes(size, '\0');
//   auto copy = orReportOutOfMemory(size, [&] { return std::string(bytes.data(), size); });

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace vendrake {

// Failing to obtain memory for a value ends the program with a report that
// names the byte count, so every value type of the run-time allocates through
// this allocator instead of throwing std::bad_alloc across the layers.
[[noreturn]] void reportOutOfMemory(std::size_t bytes);

template <class T>
struct FatalAllocator {
  using value_type = T;
  FatalAllocator() noexcept = default;
  template <class U>
  FatalAllocator(const FatalAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T))
      reportOutOfMemory(static_cast<std::size_t>(-1));
    const std::size_t bytes = n * sizeof(T);
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) reportOutOfMemory(bytes);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }

  template <class U>
  bool operator==(const FatalAllocator<U>&) const noexcept {
    return true;
  }
};

using ByteString = std::basic_string<char, std::char_traits<char>, FatalAllocator<char>>;
using WideString =
    std::basic_string<char16_t, std::char_traits<char16_t>, FatalAllocator<char16_t>>;

template <class T>
using FatalVector = std::vector<T, FatalAllocator<T>>;

// make() with the std::bad_alloc of a standard container turned into the
// fatal report, naming bytes, the size make() asks for.
template <class Make>
auto orReportOutOfMemory(std::size_t bytes, Make&& make) -> decltype(make()) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    reportOutOfMemory(bytes);
  }
}

}  // namespace vendrake
