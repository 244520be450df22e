/*
 * Tests the runtime's fatal-error path: GBK constants made by gbk(), the report text that
 * fatalErrorReport lays out, and how bad array indexes, remainder by zero and failed allocations
 * end the process with status 255 and the report on stderr. Most cases run in gtest death-test
 * children. runInChild forks by hand when a case needs its own setup before the failure, such as a
 * memory limit, a drained heap or a stderr pipe with no reader, and it returns the raw wait
 * status. Other tests install a presenter with setFatalErrorPresenter, check that it gets the
 * caption and the report, and check that a failure inside the presenter still ends the process.
 */
#include "runtime/fatal_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "runtime/codepage.h"
#include "runtime/fatal_allocator.h"
#include "runtime/text.h"
#include "tests/support/memory_limit.h"

#if defined(__SANITIZE_ADDRESS__) || defined(VENDRAKE_ADDRESS_SANITIZER)
// A failed malloc must return null, as it does without the sanitizer, so the
// out-of-memory report is what gets tested.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace vendrake {
namespace {

using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

void writeStderr(const std::string& bytes) {
  // Calls write(2) directly, so the bytes go out at once with no stdio buffer that an ending
  // process could leave unflushed. A short or failed write is ignored.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
}

// gbk() turns a UTF-8 literal into GBK bytes. A character that GBK lacks becomes a single "?", and
// an empty literal gives empty text. utf8FromText goes the other way.
TEST(ChineseConstantTest, ReachRunTimeAsGbk) {
  struct {
    const char* utf8;
    std::string_view gbkBytes;
  } rows[] = {
      {"中文", "\xD6\xD0\xCE\xC4"},
      {"错误", "\xB4\xED\xCE\xF3"},
      {"€", "\x80"},
      {"a😀b", "a?b"},  // GBK lacks it: one "?" for the whole character
      {"plain\r\n", "plain\r\n"},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.utf8);
    EXPECT_EQ(gbk(row.utf8).view(), row.gbkBytes);
  }
  EXPECT_EQ(utf8FromText(Text("\xD6\xD0\xCE\xC4")), "中文");
}

// The layout under test is a header line and a blank line, then "错误代码：N" and a blank line, then
// "错误信息：" with the message, with CRLF line ends throughout.
TEST(FatalErrorReportTest, BuildsTheBoxTextByteForByte) {
  // Raw GBK, so a fault in the conversion of constants cannot hide here.
  EXPECT_EQ(fatalErrorReport(0, gbk("分配 1000 字节内存失败!")).view(),
            "\xD4\xCB\xD0\xD0\xCA\xB1\xB3\xF6\xB4\xED!\r\n\r\n"
            "\xB4\xED\xCE\xF3\xD0\xC5\xCF\xA2\xA3\xBA"
            "\xB7\xD6\xC5\xE4 1000 \xD7\xD6\xBD\xDA\xC4\xDA\xB4\xE6\xCA\xA7\xB0\xDC!\r\n");

  // Code 0 drops the code line and an empty message drops the message line. A negative code such
  // as -2 is still printed.
  struct {
    int code;
    const char* message;
    const char* expected;
  } rows[] = {
      {1, "数组成员引用下标超出定义范围",
       "运行时出错!\r\n\r\n错误代码：1\r\n\r\n错误信息：数组成员引用下标超出定义范围\r\n"},
      {4, "数组成员引用下标必须大于等于1",
       "运行时出错!\r\n\r\n错误代码：4\r\n\r\n错误信息：数组成员引用下标必须大于等于1\r\n"},
      {6, "", "运行时出错!\r\n\r\n错误代码：6\r\n\r\n"},
      {0, "不能求余数于零", "运行时出错!\r\n\r\n错误信息：不能求余数于零\r\n"},
      {0, "", "运行时出错!\r\n\r\n"},
      {-2, "x", "运行时出错!\r\n\r\n错误代码：-2\r\n\r\n错误信息：x\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    // Both sides go through gbk(), so these rows check only the layout. The raw-byte expectation
    // above covers the conversion.
    EXPECT_EQ(fatalErrorReport(row.code, gbk(row.message)).view(), gbk(row.expected).view());
  }
}

// In elementAt, an index below 1 reports code 4 and an index past the end reports code 1. Each row
// runs in its own death-test child.
TEST(FatalErrorDeathTest, BadIndexesEndTheProgramWithTheirCode) {
  const std::string belowOne =
      "运行时出错!\r\n\r\n错误代码：4\r\n\r\n错误信息：数组成员引用下标必须大于等于1\r\n";
  const std::string outOfRange =
      "运行时出错!\r\n\r\n错误代码：1\r\n\r\n错误信息：数组成员引用下标超出定义范围\r\n";
  struct {
    const char* label;
    std::function<void()> access;
    // A reference to belowOne or outOfRange, which outlive rows.
    const std::string& report;
  } rows[] = {
      {"index 0 of an empty array",
       [] {
         TextArray empty;
         elementAt(empty, 0);
       },
       belowOne},
      {"index 3 of two",
       [] {
         TextArray two;
         appendItem(two, Text("a"));
         appendItem(two, Text("b"));
         // The cast picks the const overload of elementAt, so both overloads are checked for
         // bounds.
         elementAt(static_cast<const TextArray&>(two), 3);
       },
       outOfRange},
      {"negative byte index",
       [] {
         ByteArray bytes = blankBytes(3);
         // The mutable byte overload, with a negative index. The assignment is never reached.
         elementAt(bytes, -5) = 1;
       },
       belowOne},
      {"byte index past the end",
       [] {
         const ByteArray bytes = blankBytes(3);
         [[maybe_unused]] std::uint8_t b = elementAt(bytes, 4);
       },
       outOfRange},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // HasSubstr, because stderr in the child may carry more than the report.
    EXPECT_EXIT(row.access(), ExitedWithCode(255), HasSubstr(row.report));
  }
}

TEST(FatalErrorDeathTest, RemainderByZeroHasNoCode) {
  EXPECT_EXIT(modulo(5, 0), ExitedWithCode(255),
              AllOf(HasSubstr("运行时出错!\r\n\r\n错误信息：不能求余数于零\r\n"),
                    Not(HasSubstr("错误代码"))));
  // Negative zero compares equal to zero, so it takes the same report.
  EXPECT_EXIT(modulo(5, -0.0), ExitedWithCode(255), HasSubstr("不能求余数于零"));
}

// The reported byte count is the element count times the element size.
TEST(FatalErrorDeathTest, FailedAllocationsNameTheByteCount) {
  EXPECT_EXIT(reportOutOfMemory(1000), ExitedWithCode(255),
              HasSubstr("运行时出错!\r\n\r\n错误信息：分配 1000 字节内存失败!\r\n"));
  // More than any heap can give; the request itself must not be made.
  const std::size_t tooMany = static_cast<std::size_t>(-1) / 16;
  // tooMany * 8 is below SIZE_MAX, so the exact byte count is expected.
  EXPECT_EXIT(FatalAllocator<std::uint64_t>().allocate(tooMany), ExitedWithCode(255),
              HasSubstr("分配 " + std::to_string(tooMany * 8) + " 字节内存失败!"));
  // On a 64-bit size_t, (SIZE_MAX / 2) * 8 does not fit, and the report is expected to name
  // SIZE_MAX itself rather than a wrapped product.
  EXPECT_EXIT(FatalAllocator<std::uint64_t>().allocate(static_cast<std::size_t>(-1) / 2),
              ExitedWithCode(255),
              HasSubstr("分配 " + std::to_string(static_cast<std::size_t>(-1)) + " 字节"));
}

// Writes "[caption]report" in UTF-8, so the expectation below can hold readable Chinese.
bool presentOnStderr(const Text& caption, const Text& report) {
  writeStderr('[' + utf8FromText(caption) + ']' + utf8FromText(report));
  return true;
}

// indexBelowOne yields code 4 in the report. The caption handed to the presenter is expected to be
// "错误". The process still exits with 255 after the presenter returns.
TEST(FatalErrorDeathTest, InstalledPresenterShowsTheReportAndTheProcessStillEnds) {
  EXPECT_EXIT(
      {
        setFatalErrorPresenter(presentOnStderr);
        reportFatalError(indexBelowOne, gbk("数组成员引用下标必须大于等于1"));
      },
      ExitedWithCode(255),
      HasSubstr(
          "[错误]运行时出错!\r\n\r\n错误代码：4\r\n\r\n错误信息：数组成员引用下标必须大于等于1"
          "\r\n"));
}

// The presenter itself hits index 0 of an empty array, so the second report (code 4) must reach
// stderr without calling this presenter again.
bool failingPresenter(const Text&, const Text&) {
  TextArray empty;
  elementAt(empty, 0);
  return true;
}

// Reports 42 bytes. The test expects that report, not the 1000 bytes that started the first one.
bool presenterOutOfMemory(const Text&, const Text&) { reportOutOfMemory(42); }

TEST(FatalErrorDeathTest, FailuresWhileReportingEndInsteadOfLooping) {
  // The nested report bypasses the presenter that failed.
  EXPECT_EXIT(
      {
        setFatalErrorPresenter(failingPresenter);
        reportFatalError(0, Text("first"));
      },
      ExitedWithCode(255), HasSubstr("错误代码：4"));
  // Running out of memory while reporting that memory ran out: a fixed line.
  EXPECT_EXIT(
      {
        setFatalErrorPresenter(presenterOutOfMemory);
        reportOutOfMemory(1000);
      },
      ExitedWithCode(255), HasSubstr("运行时出错!\r\n\r\n错误信息：分配 42 字节内存失败!\r\n"));
}

void announceExit() { writeStderr("exit handler ran"); }

// The atexit handler must not run and the statement after the report must not be reached, so the
// process ends without the normal exit sequence.
TEST(FatalErrorDeathTest, NothingOfTheProgramRunsAfterTheReport) {
  EXPECT_EXIT(
      {
        std::atexit(announceExit);
        reportFatalError(0, Text("stop"));
        writeStderr("still running");
      },
      ExitedWithCode(255),
      AllOf(HasSubstr("错误信息：stop\r\n"), Not(HasSubstr("exit handler ran")),
            Not(HasSubstr("still running"))));
}

// status is the raw value from waitpid. stderrText is everything the child wrote to stderr.
struct ChildEnd {
  int status = 0;
  std::string stderrText;
};

// Runs body in a child process whose stderr is a pipe: read to its end, or,
// with readerGone, closed on the reading side before the child starts.
ChildEnd runInChild(const std::function<void()>& body, bool readerGone = false) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {-1, "no pipe"};
  // With readerGone, the read end is closed before fork, so no process holds it and the child's
  // writes to stderr find a pipe with no reader.
  if (readerGone) ::close(pipeEnds[0]);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDERR_FILENO);
    ::close(pipeEnds[1]);
    // When readerGone is set, the end was already closed before fork, so it is not closed again.
    if (!readerGone) ::close(pipeEnds[0]);
    // An exception ends the child as it would end the program, not in the test.
    [&body]() noexcept { body(); }();
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  ChildEnd end;
  if (!readerGone) {
    char buffer[4096];
    ssize_t got = 0;
    // Reads until end of file, which comes once both write ends are closed: the parent's just
    // above, and the child's when it ends. Reading before waitpid keeps a child that fills the
    // pipe buffer from blocking forever.
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
      end.stderrText.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
  }
  ::waitpid(child, &end.status, 0);
  return end;
}

// Takes whatever memory is still to be had. The blocks are kept where the
// compiler must assume they are read, or it may drop the calls.
void* volatile heldMemory = nullptr;
// Starts with 1 MiB blocks and halves the size down to pointer size, taking blocks of each size
// until malloc fails. Each block's first word links to the previous block, with heldMemory as the
// head, so every block stays reachable. Every size is at least sizeof(void*), so the link always
// fits.
void exhaustMemory() {
  for (std::size_t size = 1 << 20; size >= sizeof(void*); size /= 2) {
    while (void* block = std::malloc(size)) {
      *static_cast<void**>(block) = heldMemory;
      heldMemory = block;
    }
  }
}

void expectReportAndStatus255(const ChildEnd& end, const std::string& report) {
  // WEXITSTATUS means nothing for a child killed by a signal, so that case stops here.
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
  EXPECT_EQ(WEXITSTATUS(end.status), 255);
  EXPECT_THAT(end.stderrText, HasSubstr(report));
}

TEST(FatalErrorChildTest, MemoryThatRunsOutEndsWithTheReport) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space up front, so no "
                    "address-space limit can be set under it; the ordinary build runs this";
  }
  // The UTF-16 copy of a subject in the code-page crossing.
  const std::size_t subjectBytes = 64 << 20;
  expectReportAndStatus255(runInChild([&] {
                             // The subject is built before the limit, so the 64 MiB of 'a' already
                             // exists. Only the UTF-16 copy fails: 2 bytes per byte, 134217728
                             // bytes, which is the count the report must name.
                             const Text subject(std::string(subjectBytes, 'a'));
                             limitAddressSpace(32 << 20);
                             [[maybe_unused]] const std::u16string wide = wideFromText(subject);
                           }),
                           "运行时出错!\r\n\r\n错误信息：分配 " + std::to_string(2 * subjectBytes) +
                               " 字节内存失败!\r\n");
  // The report on a thread that has converted nothing yet, with no memory left.
  expectReportAndStatus255(runInChild([] {
                             std::thread fresh([] {
                               limitAddressSpace(0);
                               // The heap is drained before the report, so whatever the report
                               // path needs must be had without new heap memory.
                               exhaustMemory();
                               reportOutOfMemory(1000);
                             });
                             fresh.join();
                           }),
                           "运行时出错!\r\n\r\n错误信息：分配 1000 字节内存失败!\r\n");
}

TEST(FatalErrorChildTest, AReportToAClosedStderrStillEndsWithStatus255) {
  // A write to a pipe with no reader raises SIGPIPE, which ends a process by default. The
  // assertion below requires a normal exit with 255 instead.
  const ChildEnd end = runInChild([] { reportFatalError(indexBelowOne, Text("x")); }, true);
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
  EXPECT_EQ(WEXITSTATUS(end.status), 255);
}

}  // namespace
}  // namespace vendrake
