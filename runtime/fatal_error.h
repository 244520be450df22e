#pragma once

// The one reaction to conditions no routine can handle: show a report, end
// the process with exit status -1 (255 as Linux reports it). Nothing else of
// the program runs afterwards.
//
//   if (y == 0) reportFatalError(noCode, gbk("不能求余数于零"));
//   setFatalErrorPresenter(presentFatalError);  // the window layer's message box

#include "runtime/text.h"

namespace vendrake {

enum FatalCode : int {
  noCode = 0,
  indexOutOfRange = 1,
  indexBelowOne = 4,
  libraryCallStackMismatch = 6,
  choiceOutOfRange = 9,
};

// The report exactly as the box shows it (GBK).
Text fatalErrorReport(int code, const Text& message);

// Shows the report through the installed presenter, or, when there is none or
// it cannot show anything, writes it (as UTF-8) to stderr; then ends the
// process.
[[noreturn]] void reportFatalError(int code, const Text& message);

// The window layer installs the message box; the run-time knows no toolkit.
// caption and report are GBK. Returns false when it could not show the report
// (no display, say).
using FatalErrorPresenter = bool (*)(const Text& caption, const Text& report);
void setFatalErrorPresenter(FatalErrorPresenter presenter);

}  // namespace vendrake
