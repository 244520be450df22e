// readCommandLine on arbitrary arguments (the input split at its bytes 0),
// against a model of the documented command line:
//   - arguments are read in order; "--help" and "--version" end the reading
//     with their text on standard output and status 0;
//   - "--cookies FILE" and "--cookies=FILE" name the cookie file, "--save FILE"
//     and "--save=FILE" the save file, each once and not empty; any other
//     argument that starts with '-' is an unknown option, any other at all an
//     unexpected argument, and those end the reading with one line on the
//     error output and status 2;
//   - after the arguments, a cookie file is read: its cookies for the site, or
//     status 2 and one line that names the file and never quotes its content
//     (the secret in the files holds a '/', which no file name here can);
//   - then the save file is checked: a regular file, or a name that does not
//     exist yet in a folder that does, is taken (and the check creates no
//     file); anything else is status 2 and one line that names it.
// File names are taken inside a folder of the target's own that holds a good
// cookie file ("good"), a malformed one ("bad") and a folder ("dir"): every
// argument that does not start with '-', the one after "--cookies" or
// "--save" whatever it starts with, and the name in "--cookies=NAME" and
// "--save=NAME", get the folder's path in front, and inputs with a '/' in an
// argument are passed over, so that no file outside the folder is ever opened
// (and the save file's check, which may make a file for a moment, makes it
// there).

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/saved_comments.h"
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
  std::optional<std::string> saveFile;
  std::string out;
  // Exactly the error line, or when errorFile is set a line that names it.
  std::string err;
  std::optional<std::string> errorFile;
};

Outcome stop(const std::string& line) {
  return {.exitStatus = 2, .err = "vendrake: " + line + "\n"};
}

// Whether a save file can be taken, as the file system tells: a regular
// file that is empty, holds only the byte-order mark or begins with the mark
// and this program's header row (any other is a file not to be mixed with
// ours), or none yet in a folder that exists.
bool canSaveTo(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string mark = "\xef\xbb\xbf";
    return bytes.empty() || bytes == mark ||
           std::string_view(bytes).starts_with(mark + std::string(vendrake::csvHeaderRow()));
  }
  if (errno != ENOENT) return false;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Outcome model(const std::vector<std::string>& arguments) {
  std::optional<std::string> cookieFile;
  std::optional<std::string> saveFile;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help") return {.exitStatus = 0, .out = "(help)"};
    if (argument == "--version") {
      return {.exitStatus = 0, .out = std::string("vendrake ") + VENDRAKE_VERSION + "\n"};
    }
    std::string option;
    std::string file;
    if (argument == "--cookies" || argument == "--save") {
      option = argument;
      if (i + 1 == arguments.size()) return stop(option + " needs a file name");
      file = arguments[++i];
    } else if (argument.rfind("--cookies=", 0) == 0 || argument.rfind("--save=", 0) == 0) {
      option = argument.substr(0, argument.find('='));
      file = argument.substr(option.size() + 1);
    } else if (!argument.empty() && argument[0] == '-') {
      return stop("unknown option " + argument + "; see vendrake --help");
    } else {
      return stop("unexpected argument " + argument + "; see vendrake --help");
    }
    std::optional<std::string>& named = option == "--save" ? saveFile : cookieFile;
    if (named) return stop(option + " is given more than once");
    if (file.empty()) return stop(option + " needs a file name");
    named = file;
  }
  Outcome outcome;
  if (cookieFile) {
    if (*cookieFile != ownFolder() + "/good") return {.exitStatus = 2, .errorFile = *cookieFile};
    outcome.cookies = "SESSDATA=SECRET/VALUE";
  }
  if (saveFile) {
    if (!canSaveTo(*saveFile)) return {.exitStatus = 2, .errorFile = *saveFile};
    outcome.saveFile = saveFile;
  }
  return outcome;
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
  bool fileNext = false;
  for (std::string& argument : arguments) {
    if (argument.find('/') != std::string::npos) return 0;
    const bool isFile = fileNext || !argument.starts_with('-');
    fileNext = !fileNext && (argument == "--cookies" || argument == "--save");
    if (isFile) {
      argument = ownFolder() + "/" + argument;
      continue;
    }
    for (const std::string_view fileIs : {"--cookies=", "--save="}) {
      if (argument.starts_with(fileIs) && argument.size() > fileIs.size()) {
        argument = std::string(fileIs) + ownFolder() + "/" + argument.substr(fileIs.size());
      }
    }
  }

  // The model asks the file system before the check runs, and the check
  // must leave it as it was: a new save file is not made by it.
  const Outcome expected = model(arguments);
  struct stat info {};
  const bool saveFileExisted = expected.saveFile && stat(expected.saveFile->c_str(), &info) == 0;
  std::ostringstream out, err;
  const vendrake::StartRequest request = vendrake::readCommandLine(arguments, out, err, kNow);
  if (expected.saveFile) {
    require((stat(expected.saveFile->c_str(), &info) == 0) == saveFileExisted,
            "the save file's check leaves the file system as it was");
  }

  require(request.exitStatus == expected.exitStatus, "the exit status the arguments ask for");
  require(request.loginCookies.has_value() == expected.cookies.has_value(),
          "cookies exactly when a good cookie file is named");
  if (request.loginCookies) {
    require(request.loginCookies->view() == *expected.cookies, "the cookie file's cookies");
  }
  require(request.saveFile == expected.saveFile,
          "the save file exactly when a usable one is named");
  if (expected.out == "(help)") {
    require(out.str().starts_with("Usage: vendrake "), "the help text");
  } else {
    require(out.str() == expected.out, "nothing but help or version on standard output");
  }
  if (expected.errorFile) {
    const std::string line = err.str();
    require(line.starts_with("vendrake: ") && line.ends_with("\n") &&
                line.find(*expected.errorFile) != std::string::npos,
            "a file that cannot be used is named on one line");
    require(line.find("SECRET/VALUE") == std::string::npos, "the error never quotes the file");
  } else {
    require(err.str() == expected.err, "the error line the arguments ask for");
  }
  return 0;
}
