#include "app/login_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/cookie_file.h"
#include "app/site.h"

namespace vendrake {
namespace {

// Far beyond a login's few cookies.
constexpr std::streamsize kMaxStoredBytes = 1 << 20;

std::optional<std::string> readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content(static_cast<std::size_t>(kMaxStoredBytes) + 1, '\0');
  in.read(content.data(), kMaxStoredBytes + 1);
  if (in.bad() || in.gcount() > kMaxStoredBytes) return std::nullopt;
  content.resize(static_cast<std::size_t>(in.gcount()));
  return content;
}

bool hasSessionCookie(std::string_view cookieText) {
  return cookieText.starts_with("SESSDATA=") ||
         cookieText.find("; SESSDATA=") != std::string_view::npos;
}

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// Every missing folder of path, the last one (ours) only for the user.
bool makeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// Writes content to a new file beside path, with mode 0600 from its creation,
// flushes it to the disk and renames it over path. Returns 0 or the errno.
int replaceFile(const std::string& folder, const std::string& path, std::string_view content) {
  std::string temporary = path + ".XXXXXX";
  // mkstemp creates the file with mode 0600.
  const int file = ::mkstemp(temporary.data());
  if (file < 0) return errno;
  int error = 0;
  for (std::string_view rest = content; !rest.empty() && error == 0;) {
    const ssize_t written = ::write(file, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? errno : ENOSPC;
    } else {
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  if (error == 0 && ::fsync(file) != 0) error = errno;
  if (::close(file) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename itself reaches the disk with the folder.
  if (const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return 0;
}

}  // namespace

std::string LoginStore::defaultFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); isAbsolute(config)) {
    return std::string(config) + "/vendrake";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/vendrake";
}

StoredLogin LoginStore::load(std::int64_t now) const {
  StoredLogin login;
  const std::string path = cookieFile();
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) return login;
  const std::optional<std::string> content = readSmallFile(path);
  if (!content) {
    login.unreadable = true;
    return login;
  }
  std::string error;
  bool nothingLeft = false;
  login.cookies =
      readCookieText(*content, path, kCommentApiHost, kCommentApiPath, now, error, &nothingLeft);
  if (!login.cookies) {
    login.unreadable = !nothingLeft;
    return login;
  }
  // The browser identifiers outlive the login by half a year; without the
  // session cookie what is left is no login.
  if (!hasSessionCookie(login.cookies->view())) {
    login.cookies.reset();
    return login;
  }
  const std::optional<std::string> account = readSmallFile(folder_ + "/" + kAccountFileName);
  if (account) login.accountName = account->substr(0, account->find('\n'));
  return login;
}

std::string LoginStore::save(const std::vector<SiteCookie>& cookies,
                             const std::string& accountName) const {
  const auto failure = [&](const std::string& what, int error) {
    return "cannot store the login in " + what + ": " + std::strerror(error);
  };
  if (!makeFolders(folder_)) return failure(folder_, errno);
  // The cookies go last: they decide whether there is a login, and the name
  // that stands beside them is then already the new one.
  if (const int error = replaceFile(folder_, folder_ + "/" + kAccountFileName, accountName + "\n");
      error != 0) {
    return failure(folder_ + "/" + kAccountFileName, error);
  }
  if (const int error = replaceFile(folder_, cookieFile(), netscapeCookieText(cookies));
      error != 0) {
    return failure(cookieFile(), error);
  }
  return {};
}

std::string LoginStore::cookieHeaderFor(std::string_view address, std::int64_t now) const {
  const std::optional<std::string> content = readSmallFile(cookieFile());
  return content ? vendrake::cookieHeaderFor(*content, address, now) : std::string();
}

void LoginStore::remove() const {
  ::unlink(cookieFile().c_str());
  ::unlink((folder_ + "/" + kAccountFileName).c_str());
}

}  // namespace vendrake
