#pragma once

// The program's command line, read before anything needs a display.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/text.h"

namespace vendrake {

// What the command line leaves for the window to do.
struct StartRequest {
  // Set when the program ends here, without a window: 0 after --help or
  // --version, 2 after an unusable command line or cookie file.
  std::optional<int> exitStatus{};
  // The login cookies of --cookies, as cookie text for the comment request.
  std::optional<Text> loginCookies{};
  // The file of --save, writable when it was read: every listed page is
  // appended to it.
  std::optional<std::string> saveFile{};
};

// Reads the arguments after the program's name (--cookies FILE or
// --cookies=FILE, --save FILE or --save=FILE, --help, --version) at time now
// (seconds since 1970). Help and version go to out; an error is one line on
// err, naming the file (and line, for a cookie file) when a file is at fault.
StartRequest readCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                             std::ostream& err, std::int64_t now);

}  // namespace vendrake
