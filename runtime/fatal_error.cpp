#include "runtime/fatal_error.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "runtime/codepage.h"
#include "runtime/fatal_allocator.h"

namespace vendrake {
namespace {

std::atomic<FatalErrorPresenter> installedPresenter{nullptr};

// Set while a report is being built or shown on this thread. A fatal error
// inside that work (the presenter failing, memory running out while the
// report is built) must end the process instead of starting over forever.
thread_local bool reportingFatalError = false;
thread_local bool reportingOutOfMemory = false;

void writeToStderr(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The exit status -1 that Linux reports as 255. _exit runs no atexit handler
// and flushes no stdio buffer: nothing of the program runs after the report.
[[noreturn]] void endProcess() { ::_exit(-1); }

// Last resort when the report itself cannot be built: fixed UTF-8 bytes for
// the terminal, assembled on the stack without any allocation.
[[noreturn]] void reportWithoutMemory(std::size_t bytes) {
  constexpr std::string_view before = "运行时出错!\n分配 ";
  constexpr std::string_view after = " 字节内存失败!\n";
  char line[before.size() + 24 + after.size()];
  char* out = line;
  for (char c : before) *out++ = c;
  out = std::to_chars(out, out + 24, bytes).ptr;
  for (char c : after) *out++ = c;
  writeToStderr(std::string_view(line, static_cast<std::size_t>(out - line)));
  endProcess();
}

[[noreturn]] void reportWithoutDetails() {
  writeToStderr("运行时出错!\n");
  endProcess();
}

}  // namespace

Text fatalErrorReport(int code, const Text& message) {
  static const Text heading = gbk("运行时出错!\r\n\r\n");
  static const Text codeLabel = gbk("错误代码：");
  static const Text messageLabel = gbk("错误信息：");
  static const Text lineEnd("\r\n");
  Text report = heading;
  if (code != 0) report += concatText(codeLabel, toText(code), lineEnd, lineEnd);
  if (!message.empty()) report += concatText(messageLabel, message, lineEnd);
  return report;
}

void reportFatalError(int code, const Text& message) {
  // A nested report skips the presenter: the presenter may be what failed.
  const bool nested = reportingFatalError;
  reportingFatalError = true;
  try {
    const Text report = fatalErrorReport(code, message);
    const FatalErrorPresenter presenter = nested ? nullptr : installedPresenter.load();
    static const Text caption = gbk("错误");
    if (presenter == nullptr || !presenter(caption, report)) writeToStderr(utf8FromText(report));
  } catch (...) {
    // Conversions and the presenter may allocate through throwing allocators.
    reportWithoutDetails();
  }
  endProcess();
}

void setFatalErrorPresenter(FatalErrorPresenter presenter) { installedPresenter.store(presenter); }

void reportOutOfMemory(std::size_t bytes) {
  if (reportingOutOfMemory) reportWithoutMemory(bytes);
  reportingOutOfMemory = true;
  try {
    static const Text before = gbk("分配 ");
    static const Text after = gbk(" 字节内存失败!");
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, bytes).ptr;
    reportFatalError(
        noCode,
        concatText(before, Text(std::string_view(digits, static_cast<std::size_t>(end - digits))),
                   after));
  } catch (...) {
    reportWithoutMemory(bytes);
  }
}

}  // namespace vendrake
