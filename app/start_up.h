#pragma once

// The program's start once its options are read: the toolkit, the main window,
// its event loop, and the message box that shows a fatal report.
//
//   // Returns when the window is closed.
//   vendrake::startUp(request.loginCookies, request.saveFile);

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/text.h"

class QMessageBox;

namespace vendrake {

// Runs the whole program: the window toolkit, the main window and its event
// loop; loginCookies go with every comment request (without them, the login
// stored by an earlier QR code login does), and every listed page is
// appended to the CSV file saveFile. Returns once the window is closed. A
// start where the window cannot be shown (no display, one that cannot be
// reached) ends with the fatal start-up error after a hint on stderr.
// From here on SIGPIPE is ignored: a stderr that nobody reads loses what is
// written to it, and never ends the program.
void startUp(std::optional<Text> loginCookies = std::nullopt,
             std::optional<std::string> saveFile = std::nullopt);

// The whole program after its name: reads the command line (arguments after
// the program's name), then starts up as above unless the command line ends
// the program. Returns the exit status.
int runProgram(const std::vector<std::string>& arguments);

// The fatal-error presenter that startUp installs: a modal box when a display
// is present; otherwise it shows nothing and returns false, and the report
// goes to stderr, so nothing waits for a click that can never come. caption
// and report are GBK.
bool presentFatalError(const Text& caption, const Text& report);

// The box presentFatalError shows, not yet shown: owned by no window, stop
// icon, one OK button.
std::unique_ptr<QMessageBox> makeFatalErrorBox(const Text& caption, const Text& report);

}  // namespace vendrake
