/*
 * Turns the arguments into a StartRequest. --help and --version answer as soon as they are met.
 * Each file option is taken at most once, in either its spaced or its "=" form. The cookie file is
 * then read and the save file checked as writable. The first bad argument or file writes one line
 * to err and gives exit status 2.
 */
#include "app/command_line.h"

#include <string_view>

#include "app/cookie_file.h"
#include "app/csv_file.h"
#include "app/site.h"

namespace vendrake {
namespace {

constexpr std::string_view kHelp =
    "Usage: vendrake [--cookies FILE] [--save FILE.csv]\n"
    "Collects the comments of one Bilibili video, one page at a time, in a window.\n"
    "\n"
    "  --cookies FILE  send the login cookies of FILE with every comment request, so that\n"
    "                  pages beyond the first come back; FILE is a cookie file in the\n"
    "                  Netscape format that browsers' export tools, curl and yt-dlp write\n"
    "  --save FILE.csv append the comments of every listed page to FILE.csv (UTF-8 CSV\n"
    "                  that spreadsheet programs open); the file is never overwritten\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n";

StartRequest failed(std::ostream& err, const std::string& line) {
  err << "vendrake: " << line << "\n";
  // Status 2 marks an unusable command line or file, set apart from the 1 of a help or version
  // text that could not be written.
  return {.exitStatus = 2};
}

// Help or version asked for: a success only when it reached the reader (a
// full disk or a closed pipe is not one).
StartRequest answered(std::ostream& out, std::ostream& err, std::string_view text) {
  out << text;
  out.flush();
  // The stream's state after the flush tells whether the text got out.
  if (out) return {.exitStatus = 0};
  err << "vendrake: cannot write to standard output\n";
  return {.exitStatus = 1};
}

}  // namespace

StartRequest readCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                             std::ostream& err, std::int64_t now) {
  // Each option that takes a file, as "--name FILE" or "--name=FILE", once.
  struct FileOption {
    std::string_view name;
    std::optional<std::string> file{};
  };
  FileOption cookiesOption{"--cookies"};
  FileOption saveOption{"--save"};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Answered at once even after other options, though an error in an earlier argument is
    // reported first.
    if (argument == "--help") return answered(out, err, kHelp);
    if (argument == "--version") return answered(out, err, "vendrake " VENDRAKE_VERSION "\n");
    FileOption* option = nullptr;
    std::optional<std::string> file;
    for (FileOption* candidate : {&cookiesOption, &saveOption}) {
      const std::string_view name = candidate->name;
      if (argument == name) {
        // A spaced option as the last argument has no file to take.
        if (i + 1 == arguments.size()) return failed(err, std::string(name) + " needs a file name");
        option = candidate;
        // The next argument is taken as the file even when it starts with a dash, so "--save
        // --help" names a file "--help".
        file = arguments[++i];
        break;
      }
      // Reached only when argument is longer than name, so the index is in range; "--cookiesX"
      // matches neither form and falls through as unknown.
      if (argument.starts_with(name) && argument[name.size()] == '=') {
        option = candidate;
        file = std::string(argument.substr(name.size() + 1));
        break;
      }
    }
    if (option == nullptr) {
      if (argument.starts_with("-")) {
        return failed(err, "unknown option " + std::string(argument) + "; see vendrake --help");
      }
      return failed(err, "unexpected argument " + std::string(argument) + "; see vendrake --help");
    }
    const std::string name(option->name);
    // A repeat is refused whatever its form, so "--save a --save=b" fails here.
    if (option->file) return failed(err, name + " is given more than once");
    // An empty name, as from "--save=" or an empty argument after "--save", is refused.
    if (file->empty()) return failed(err, name + " needs a file name");
    option->file = std::move(file);
  }
  StartRequest request;
  if (cookiesOption.file) {
    std::string error;
    request.loginCookies =
        readCookieFile(*cookiesOption.file, kCommentApiHost, kCommentApiPath, now, error);
    // readCookieFile fills error when it returns no cookies, and that text becomes the one line on
    // err.
    if (!request.loginCookies) return failed(err, error);
  }
  if (saveOption.file) {
    // Checked now, so an unwritable file ends the start with status 2 instead of failing at the
    // first save.
    if (const int error = CsvFile(*saveOption.file).checkWritable(); error != 0) {
      return failed(err, "cannot save to " + *saveOption.file + ": " + saveFailureText(error));
    }
    request.saveFile = std::move(saveOption.file);
  }
  return request;
}

}  // namespace vendrake
