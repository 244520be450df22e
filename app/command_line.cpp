#include "app/command_line.h"

#include <string_view>

#include "app/cookie_file.h"
#include "app/site.h"

namespace vendrake {
namespace {

constexpr std::string_view kHelp =
    "Usage: vendrake [--cookies FILE]\n"
    "Collects the comments of one Bilibili video, one page at a time, in a window.\n"
    "\n"
    "  --cookies FILE  send the login cookies of FILE with every comment request, so that\n"
    "                  pages beyond the first come back; FILE is a cookie file in the\n"
    "                  Netscape format that browsers' export tools, curl and yt-dlp write\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n";

StartRequest failed(std::ostream& err, const std::string& line) {
  err << "vendrake: " << line << "\n";
  return {.exitStatus = 2};
}

// Help or version asked for: a success only when it reached the reader (a
// full disk or a closed pipe is not one).
StartRequest answered(std::ostream& out, std::ostream& err, std::string_view text) {
  out << text;
  out.flush();
  if (out) return {.exitStatus = 0};
  err << "vendrake: cannot write to standard output\n";
  return {.exitStatus = 1};
}

}  // namespace

StartRequest readCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                             std::ostream& err, std::int64_t now) {
  constexpr std::string_view cookiesOption = "--cookies";
  std::optional<std::string> cookieFile;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--help") return answered(out, err, kHelp);
    if (argument == "--version") return answered(out, err, "vendrake " VENDRAKE_VERSION "\n");
    std::optional<std::string> file;
    if (argument == cookiesOption) {
      if (i + 1 == arguments.size()) return failed(err, "--cookies needs a file name");
      file = arguments[++i];
    } else if (argument.starts_with(cookiesOption) && argument[cookiesOption.size()] == '=') {
      file = std::string(argument.substr(cookiesOption.size() + 1));
    } else if (argument.starts_with("-")) {
      return failed(err, "unknown option " + std::string(argument) + "; see vendrake --help");
    } else {
      return failed(err, "unexpected argument " + std::string(argument) + "; see vendrake --help");
    }
    if (cookieFile) return failed(err, "--cookies is given more than once");
    if (file->empty()) return failed(err, "--cookies needs a file name");
    cookieFile = std::move(file);
  }

  StartRequest request;
  if (cookieFile) {
    std::string error;
    request.loginCookies =
        readCookieFile(*cookieFile, kCommentApiHost, kCommentApiPath, now, error);
    if (!request.loginCookies) return failed(err, error);
  }
  return request;
}

}  // namespace vendrake
