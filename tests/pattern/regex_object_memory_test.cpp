#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "pattern/regex_object.h"
#include "runtime/text.h"
#include "tests/support/memory_limit.h"

namespace vendrake {
namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

TEST(RegexObjectDeathTest, APatternTooLargeForTheMemoryLeftEndsWithTheFatalReport) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space up front, so no "
                    "address-space limit can be set under it; the ordinary build runs this";
  }
  // The pattern's UTF-16 form fits in the memory left; what is made from it
  // after that does not: the program's own report and status, never an
  // exception that aborts it.
  constexpr std::size_t kPatternBytes = std::size_t{4} << 20;
  const struct {
    const char* what;
    std::size_t room;
  } rows[] = {
      {"the pattern as the engine is given it", 3 * kPatternBytes},
      {"the literals of the pattern", 5 * kPatternBytes},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EXIT(
        {
          const Text pattern(std::string(kPatternBytes, 'a'));
          limitAddressSpace(row.room);
          RegexObject regex;
          regex.create(pattern, Text("a"));
        },
        ExitedWithCode(255), HasSubstr("运行时出错!\r\n\r\n错误信息：分配 "));
  }
}

}  // namespace
}  // namespace vendrake
