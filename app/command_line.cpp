#include "app/command_line.h"

#include <string_view>

#include "app/comment_collection.h"
#include "app/cookie_file.h"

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

}  // namespace

StartRequest readCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                             std::ostream& err, std::int64_t now) {
  constexpr std::string_view cookiesOption = "--cookies";
  std::optional<std::string> cookieFile;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--help") {
      out << kHelp;
      return {.exitStatus = 0};
    }
    if (argument == "--version") {
      out << "vendrake " << VENDRAKE_VERSION << "\n";
      return {.exitStatus = 0};
    }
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
