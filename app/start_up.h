#pragma once

#include <memory>

#include "runtime/text.h"

class QMessageBox;

namespace vendrake {

// Runs the whole program: the window toolkit, the main window and its event
// loop. Returns once the window is closed. Needs a display.
void startUp();

// The fatal-error presenter that startUp installs: a modal box when a display
// is present; otherwise it shows nothing and returns false, and the report
// goes to stderr, so nothing waits for a click that can never come. caption
// and report are GBK.
bool presentFatalError(const Text& caption, const Text& report);

// The box presentFatalError shows, not yet shown: owned by no window, stop
// icon, one OK button.
std::unique_ptr<QMessageBox> makeFatalErrorBox(const Text& caption, const Text& report);

}  // namespace vendrake
