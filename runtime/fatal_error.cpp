#include "runtime/fatal_error.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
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

// Every text of a report, made when the program starts: a report may be due
// when no memory is left, on a thread that has converted nothing yet.
struct ReportTexts {
  Text heading = gbk("运行时出错!\r\n\r\n");
  Text codeLabel = gbk("错误代码：");
  Text messageLabel = gbk("错误信息：");
  Text lineEnd{"\r\n"};
  Text caption = gbk("错误");
  Text allocating = gbk("分配 ");
  Text allocationFailed = gbk(" 字节内存失败!");
};
const ReportTexts texts;

// The report's pieces in order, as GBK, each handed to emit.
template <class Emit>
void emitReport(int code, std::string_view message, Emit&& emit) {
  emit(texts.heading.view());
  if (code != 0) {
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, code).ptr;
    emit(texts.codeLabel.view());
    emit(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    emit(texts.lineEnd.view());
    emit(texts.lineEnd.view());
  }
  if (!message.empty()) {
    emit(texts.messageLabel.view());
    emit(message);
    emit(texts.lineEnd.view());
  }
}

void writeToStderr(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The report as UTF-8 on stderr, without any allocation. A reader that has
// gone away costs the report, not the exit status.
void writeReportToStderr(int code, std::string_view message) {
  std::signal(SIGPIPE, SIG_IGN);
  emitReport(code, message, [](std::string_view piece) { writeUtf8FromGbk(piece, writeToStderr); });
}

// The exit status -1 that Linux reports as 255. _exit runs no atexit handler
// and flushes no stdio buffer: nothing of the program runs after the report.
[[noreturn]] void endProcess() { ::_exit(-1); }

[[noreturn]] void report(int code, std::string_view message) {
  // A nested report skips the presenter: the presenter may be what failed.
  const bool nested = reportingFatalError;
  reportingFatalError = true;
  const FatalErrorPresenter presenter = nested ? nullptr : installedPresenter.load();
  bool shown = false;
  if (presenter != nullptr) {
    try {
      shown = presenter(texts.caption, fatalErrorReport(code, Text(message)));
    } catch (...) {
      // The toolkit may allocate through throwing allocators.
    }
  }
  if (!shown) writeReportToStderr(code, message);
  endProcess();
}

}  // namespace

Text fatalErrorReport(int code, const Text& message) {
  Text report;
  emitReport(code, message.view(), [&report](std::string_view piece) { report += Text(piece); });
  return report;
}

void reportFatalError(int code, const Text& message) { report(code, message.view()); }

void setFatalErrorPresenter(FatalErrorPresenter presenter) { installedPresenter.store(presenter); }

void reportOutOfMemory(std::size_t bytes) {
  // Built on the stack: there may be no memory for a Text.
  char message[64];
  char* out = message;
  for (char c : texts.allocating.view()) *out++ = c;
  out = std::to_chars(out, out + 24, bytes).ptr;
  for (char c : texts.allocationFailed.view()) *out++ = c;
  report(noCode, std::string_view(message, static_cast<std::size_t>(out - message)));
}

}  // namespace vendrake
