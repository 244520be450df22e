#include "app/csv_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "app/save_journal.h"
#include "app/site.h"
#include "runtime/codepage.h"

namespace vendrake {
namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

// Scanning UTF-8 for these ASCII characters is safe: no byte of a longer
// character is below 0x80.
void appendCell(ByteString& row, std::string_view bytes) {
  // What a spreadsheet takes for the start of a formula.
  constexpr std::string_view formulaStarts = "=+-@\t\r";
  const bool guarded =
      !bytes.empty() && formulaStarts.find(bytes.front()) != std::string_view::npos;
  const bool quoted = bytes.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quoted) {
    if (guarded) row += '\'';
    row += bytes;
    return;
  }
  row += '"';
  if (guarded) row += '\'';
  for (const char c : bytes) {
    if (c == '"') row += '"';
    row += c;
  }
  row += '"';
}

ByteString toUtf8(const Text& text) {
  return convertBetween(text.view(), kGbkCodePage, kUtf8CodePage);
}

std::string_view view(const ByteString& bytes) { return {bytes.data(), bytes.size()}; }

// Seconds since the epoch as local time; empty for none.
std::string localTime(std::int64_t seconds) {
  if (seconds == 0) return {};
  const auto time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[40];
  if (::localtime_r(&time, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) {
    return {};
  }
  return text;
}

// Closes the file on every way out.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens without waiting: a FIFO with no reader fails (ENXIO) instead of
// holding the window; only a regular file can be cut back after a failure.
int openForAppend(const std::string& path, int createFlags, int& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | createFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // ENXIO: a FIFO or socket nobody reads.
    error = errno == ENXIO ? EINVAL : errno;
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return -1;
  }
  return fd;
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

ByteString csvRows(const Text& video, const Text& page, std::span<const CommentRecord> records,
                   const std::vector<bool>& leftOut) {
  static const std::string userSpace(kUserSpaceBaseAddress);
  const ByteString videoText = toUtf8(video);
  const ByteString pageText = toUtf8(page);
  ByteString rows;
  int number = 0;
  auto cell = [&rows](std::string_view bytes) {
    appendCell(rows, bytes);
    rows += ',';
  };
  auto id = [](std::int64_t value) { return value == 0 ? std::string() : std::to_string(value); };
  for (const CommentRecord& record : records) {
    ++number;
    if (static_cast<std::size_t>(number) <= leftOut.size() && leftOut[number - 1]) continue;
    cell(view(videoText));
    cell(view(pageText));
    cell(std::to_string(number));
    if (const std::optional<CommentDetails>& d = record.details) {
      cell(id(d->commentId));
      cell(id(d->rootId));
      cell(id(d->parentId));
      cell(localTime(d->time));
      cell(d->accountId);
      cell(d->accountName);
      cell(userSpace + d->accountId);
      cell(d->sex);
      cell(d->message);
      cell(std::to_string(d->likes));
      cell(std::to_string(d->replyCount));
      appendCell(rows, d->location);
    } else {
      const std::string accountId(view(toUtf8(record.accountId)));
      rows += ",,,,";
      cell(accountId);
      cell(view(toUtf8(record.accountName)));
      cell(userSpace + accountId);
      cell(view(toUtf8(record.sex)));
      cell(view(toUtf8(record.message)));
      rows += ",,";
    }
    rows += "\r\n";
  }
  return rows;
}

std::string csvCell(std::string_view utf8) {
  ByteString cell;
  appendCell(cell, utf8);
  return std::string(view(cell));
}

int CsvFile::checkWritable() const {
  int error = 0;
  // A file made only to learn that it can be made is removed again.
  if (const int fd = openForAppend(path_, O_CREAT | O_EXCL, error); fd >= 0) {
    ::close(fd);
    ::unlink(path_.c_str());
    return 0;
  }
  if (error != EEXIST) return error;
  const FileDescriptor file{openForAppend(path_, 0, error)};
  if (file.fd < 0) return error;
  if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return EWOULDBLOCK;
  if (const int recovery = recoverInterruptedAppend(path_); recovery != 0) return recovery;
  const SaveFileScan scan = scanSaveFile(path_, {}, true);
  if (scan.error != 0) return scan.error;
  return scan.format == SaveFileFormat::older ? kOlderFormat : 0;
}

const SavedVideo& CsvFile::savedVideo(const Text& video, int& error) {
  static const SavedVideo none;
  const SavedVideo* saved = loadSaved(video, error);
  return saved != nullptr ? *saved : none;
}

SavedVideo* CsvFile::loadSaved(const Text& video, int& error) {
  error = 0;
  const std::string cell = csvCell(view(toUtf8(video)));
  if (!saved_ || savedCell_ != cell) {
    saved_.reset();
    // A half-written page must not count as saved.
    if ((error = recoverInterruptedAppend(path_)) != 0) return nullptr;
    SaveFileScan scan = scanSaveFile(path_, cell);
    error = scan.format == SaveFileFormat::older ? kOlderFormat : scan.error;
    if (error != 0) return nullptr;
    savedCell_ = cell;
    saved_ = std::move(scan.video);
  }
  return &*saved_;
}

int CsvFile::appendPage(const Text& video, const Text& page, std::span<const CommentRecord> records,
                        int* leftOut) {
  if (leftOut != nullptr) *leftOut = 0;
  partLeft_ = false;
  int error = 0;
  const FileDescriptor file{openForAppend(path_, mustExist_ ? 0 : O_CREAT, error)};
  if (file.fd < 0) {
    if (error == ENOENT) {
      mustExist_ = false;
      saved_.reset();
    }
    return error;
  }
  // Another program appending at the same time would be cut back with us.
  // The lock keeps other Vendrakes out; it is advisory, and where the file
  // system has none the append goes ahead without it. A file held locked is
  // not waited on: the window would hang for as long as the other holds it.
  if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return EWOULDBLOCK;
  // Only a file that is still the one read before keeps its IDs.
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return errno;
  if (saved_ && (info.st_ino != inode_ || info.st_dev != device_ || info.st_size != sizeAfter_)) {
    saved_.reset();
  }
  SavedVideo* loaded = loadSaved(video, error);
  if (loaded == nullptr) return error;
  SavedVideo& saved = *loaded;
  if (::fstat(file.fd, &info) != 0) return errno;
  const off_t sizeBefore = info.st_size;

  // Each comment once: not again when the file has it, nor twice on a page.
  std::vector<bool> skipped(records.size(), false);
  std::vector<std::int64_t> added;
  int skippedCount = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!records[i].details || records[i].details->commentId == 0) continue;
    const std::int64_t id = records[i].details->commentId;
    if (saved.commentIds.contains(id) || std::find(added.begin(), added.end(), id) != added.end()) {
      skipped[i] = true;
      ++skippedCount;
    } else {
      added.push_back(id);
    }
  }
  if (leftOut != nullptr) *leftOut = skippedCount;

  ByteString bytes;
  if (sizeBefore == 0) {
    bytes.append(kByteOrderMark);
    bytes.append(csvHeaderRow());
  } else if (sizeBefore == static_cast<off_t>(kByteOrderMark.size())) {
    // The file is open for writing only; its three bytes are read apart.
    const FileDescriptor reading{::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    char start[3] = {};
    if (reading.fd >= 0 && ::pread(reading.fd, start, sizeof start, 0) == 3 &&
        std::string_view(start, sizeof start) == kByteOrderMark) {
      bytes.append(csvHeaderRow());
    }
  }
  bytes += csvRows(video, page, records, skipped);
  if (!records.empty() && static_cast<std::size_t>(skippedCount) == records.size()) bytes.clear();

  if (!bytes.empty()) {
    // Until the page is whole on disk, SIGTERM and SIGINT wait.
    const WriteGuard guard;
    // Where no journal can be made beside the file (a folder that is not
    // ours to write), the page still goes in, cut back on a failure as ever,
    // but a kill in the middle can no longer be undone.
    const bool journalled = beginAppend(path_, sizeBefore) == 0;
    error = writeAll(file.fd, {bytes.data(), bytes.size()});
    if (error == 0 && ::fsync(file.fd) != 0) error = errno;
    if (error != 0) {
      // No half rows: the file goes back to what it held. Should even that
      // fail (an I/O error), the file may keep part of the page, and the
      // caller must say so; the journal stays to cut it at the next append.
      int cut;
      do {
        cut = ::ftruncate(file.fd, sizeBefore);
      } while (cut != 0 && errno == EINTR);
      if (cut != 0 || ::fsync(file.fd) != 0) {
        partLeft_ = true;
      } else if (journalled) {
        endAppend(path_);
      }
      return error;
    }
    // The page is on disk; a journal left by a failure here cuts it back
    // next time, which only asks for the page again.
    if (journalled) endAppend(path_);
  }
  mustExist_ = true;
  saved.commentIds.insert(added.begin(), added.end());
  if (!bytes.empty()) {
    saved.highestPage = std::max(saved.highestPage, toInteger(page));
    saved.rows += static_cast<std::int64_t>(records.size()) - skippedCount;
  }
  if (::fstat(file.fd, &info) == 0) {
    inode_ = info.st_ino;
    device_ = info.st_dev;
    sizeAfter_ = info.st_size;
  }
  return 0;
}

Text saveFailureReason(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return gbk("磁盘空间不足");
    case ENOENT:
      return gbk("文件或它所在的文件夹不存在");
    case EACCES:
    case EPERM:
      return gbk("没有写入的权限");
    case EROFS:
      return gbk("那里是只读的");
    case EISDIR:
      return gbk("那是一个文件夹");
    case EINVAL:
      return gbk("那不是普通文件");
    case EWOULDBLOCK:
      return gbk("另一个程序正在写这个文件");
    case kOlderFormat:
      return gbk("这个文件是旧版本的格式，请选择一个新文件");
    default:
      return Text(std::strerror(error));
  }
}

std::string saveFailureText(int error) {
  if (error == kOlderFormat)
    return "the file has the columns of an older version; choose a new file";
  return error == EINVAL ? "not a regular file" : std::strerror(error);
}

}  // namespace vendrake
