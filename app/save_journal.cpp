/*
 * Keeps each appended page of a save file whole by recording the file's size before the append in
 * a journal beside it. beginAppend writes and syncs the journal and its folder, endAppend removes
 * it, and recoverInterruptedAppend cuts the file back to the recorded size before removing it.
 * guards and pendingSignal are shared by the signal handler and WriteGuard. Once
 * holdTerminationDuringWrites is called, a SIGTERM or SIGINT that arrives while a guard lives is
 * stored and raised when the last guard ends.
 */
#include "app/save_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <string_view>

namespace vendrake {
namespace {

constexpr std::string_view kJournalHead = "vendrake journal ";

// The number of live WriteGuards; pendingSignal holds the last held signal, or 0 when none waits.
std::atomic<int> guards{0};
std::atomic<int> pendingSignal{0};

// The default action is restored first, so the raise ends the program instead of reaching
// onTermination again.
void endNow(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void onTermination(int signal) {
  if (guards.load() > 0) {
    pendingSignal.store(signal);
  } else {
    endNow(signal);
  }
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "a/b.csv" gives "a", "/b.csv" gives "/", "b.csv" gives ".".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the names in path's folder (a journal made or removed) reach the disk.
int syncFolder(const std::string& path) {
  const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int removeJournal(const std::string& path) {
  // A journal already gone counts as removed; the folder is still synced.
  if (::unlink(journalPath(path).c_str()) != 0 && errno != ENOENT) return errno;
  return syncFolder(path);
}

}  // namespace

std::string journalPath(const std::string& path) { return path + ".vendrake-journal"; }

int recoverInterruptedAppend(const std::string& path) {
  const int journal = ::open(journalPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (journal < 0) return errno == ENOENT ? 0 : errno;
  // One byte is kept free, so at most 63 bytes are read.
  char text[64] = {};
  ssize_t got;
  do {
    got = ::pread(journal, text, sizeof text - 1, 0);
  } while (got < 0 && errno == EINTR);
  ::close(journal);
  if (got < 0) return errno;
  const std::string_view content(text, static_cast<std::size_t>(got));
  long long size = -1;
  // "vendrake journal 4096\n" gives 4096; anything else leaves size at -1, and the journal is only
  // removed.
  if (content.starts_with(kJournalHead) && content.ends_with('\n')) {
    const char* first = content.data() + kJournalHead.size();
    const char* last = content.data() + content.size() - 1;
    const auto [end, error] = std::from_chars(first, last, size);
    // Characters after the number, or a number out of range, reject the journal.
    if (error != std::errc() || end != last) size = -1;
  }
  if (size >= 0) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (file >= 0) {
      struct stat info {};
      int error = 0;
      if (::fstat(file, &info) != 0) {
        error = errno;
      } else if (info.st_size > size) {
        while (::ftruncate(file, size) != 0) {
          if (errno != EINTR) {
            error = errno;
            break;
          }
        }
      }
      if (error == 0 && ::fsync(file) != 0) error = errno;
      ::close(file);
      if (error != 0) return error;
    } else if (errno != ENOENT) {
      return errno;
    }
  }
  return removeJournal(path);
}

int beginAppend(const std::string& path, off_t sizeBefore) {
  const std::string name = journalPath(path);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  const std::string text =
      std::string(kJournalHead) + std::to_string(static_cast<long long>(sizeBefore)) + "\n";
  int error = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  ::close(fd);
  if (error == 0) error = syncFolder(path);
  // A journal that did not reach the disk is not left behind.
  if (error != 0) ::unlink(name.c_str());
  return error;
}

int endAppend(const std::string& path) { return removeJournal(path); }

void holdTerminationDuringWrites() {
  struct sigaction action {};
  action.sa_handler = onTermination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

WriteGuard::WriteGuard() { ++guards; }

WriteGuard::~WriteGuard() {
  if (--guards == 0) {
    // exchange clears the stored signal, so it is raised only once.
    if (const int signal = pendingSignal.exchange(0); signal != 0) endNow(signal);
  }
}

}  // namespace vendrake
