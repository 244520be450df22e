// readCommandLine on arbitrary arguments (the input split at its bytes 0),
// against a model of the documented command line:
//   - arguments are read in order; "--help" and "--version" end the reading
//     with their text on standard output and status 0;
//   - "--cookies FILE" and "--cookies=FILE" name the cookie file, once and not
//     empty; any other argument that starts with '-' is an unknown option,
//     any other at all an unexpected argument, and those end the reading with
//     one line on the error output and status 2;
//   - after the arguments, a cookie file is read: its cookies for the site, or
//     status 2 and one line that names the file and never quotes its content
//     (the secret in the files holds a '/', which no file name here can).
// File names are taken inside a folder of the target's own that holds a good
// cookie file ("good"), a malformed one ("bad") and a folder ("dir"): every
// argument that does not start with '-', and the name in "--cookies=NAME", get
// the folder's path in front, and inputs with a '/' in an argument are passed
// over, so that no file outside the folder is ever opened.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "fuzz/fuzz_check.h"
#include "runtime/text.h"

namespace {

constexpr std::int64_t kNow = 1700000000;

void writeFile(const std::string& name, std::string_view content) {
  FILE* file = std::fopen(name.c_str(), "wb");
  require(file != nullptr, "the fuzz folder can be written");
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
}

const std::string& ownFolder() {
  static const std::string folder = [] {
    const std::string path = "/tmp/vendrake-fuzz-command-line-" + std::to_string(getpid());
    mkdir(path.c_str(), 0700);
    writeFile(path + "/good", ".bilibili.com\tTRUE\t/\tTRUE\t0\tSESSDATA\tSECRET/VALUE\n");
    writeFile(path + "/bad", ".bilibili.com\tTRUE\t/\tTRUE\tsoon\tSESSDATA\tSECRET/VALUE\n");
    mkdir((path + "/dir").c_str(), 0700);
    return path;
  }();
  return folder;
}

struct Outcome {
  std::optional<int> exitStatus;
  std::optional<std::string> cookies;
  std::string out;
  // Exactly the error line, or when errorFile is set a line that names it.
  std::string err;
  std::optional<std::string> errorFile;
};

Outcome stop(const std::string& line) {
  return {.exitStatus = 2, .err = "vendrake: " + line + "\n"};
}

Outcome model(const std::vector<std::string>& arguments) {
  std::optional<std::string> cookieFile;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help") return {.exitStatus = 0, .out = "(help)"};
    if (argument == "--version") {
      return {.exitStatus = 0, .out = std::string("vendrake ") + VENDRAKE_VERSION + "\n"};
    }
    std::string file;
    if (argument == "--cookies") {
      if (i + 1 == arguments.size()) return stop("--cookies needs a file name");
      file = arguments[++i];
    } else if (argument.rfind("--cookies=", 0) == 0) {
      file = argument.substr(10);
    } else if (!argument.empty() && argument[0] == '-') {
      return stop("unknown option " + argument + "; see vendrake --help");
    } else {
      return stop("unexpected argument " + argument + "; see vendrake --help");
    }
    if (cookieFile) return stop("--cookies is given more than once");
    if (file.empty()) return stop("--cookies needs a file name");
    cookieFile = file;
  }
  if (!cookieFile) return {};
  if (*cookieFile == ownFolder() + "/good") return {.cookies = "SESSDATA=SECRET/VALUE"};
  return {.exitStatus = 2, .errorFile = *cookieFile};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    arguments.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  if (size == 0) arguments.clear();
  constexpr std::string_view cookiesIs = "--cookies=";
  for (std::string& argument : arguments) {
    if (argument.find('/') != std::string::npos) return 0;
    if (!argument.starts_with('-')) {
      argument = ownFolder() + "/" + argument;
    } else if (argument.starts_with(cookiesIs) && argument.size() > cookiesIs.size()) {
      argument = std::string(cookiesIs) + ownFolder() + "/" + argument.substr(cookiesIs.size());
    }
  }

  std::ostringstream out, err;
  const vendrake::StartRequest request = vendrake::readCommandLine(arguments, out, err, kNow);
  const Outcome expected = model(arguments);

  require(request.exitStatus == expected.exitStatus, "the exit status the arguments ask for");
  require(request.loginCookies.has_value() == expected.cookies.has_value(),
          "cookies exactly when a good cookie file is named");
  if (request.loginCookies) {
    require(request.loginCookies->view() == *expected.cookies, "the cookie file's cookies");
  }
  if (expected.out == "(help)") {
    require(out.str().starts_with("Usage: vendrake "), "the help text");
  } else {
    require(out.str() == expected.out, "nothing but help or version on standard output");
  }
  if (expected.errorFile) {
    const std::string line = err.str();
    require(line.starts_with("vendrake: ") && line.ends_with("\n") &&
                line.find(*expected.errorFile) != std::string::npos,
            "a cookie file that cannot be used is named on one line");
    require(line.find("SECRET/VALUE") == std::string::npos, "the error never quotes the file");
  } else {
    require(err.str() == expected.err, "the error line the arguments ask for");
  }
  return 0;
}
