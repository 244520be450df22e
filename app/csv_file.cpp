#include "app/csv_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/site.h"
#include "runtime/codepage.h"

namespace vendrake {
namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

// The rows are built in GBK and converted once. Scanning GBK bytes for these
// ASCII characters is safe: the second byte of a GBK pair is never below 0x40,
// and every field starts at a character's first byte.
void appendField(Text& row, const Text& field) {
  const std::string_view bytes = field.view();
  // What a spreadsheet takes for the start of a formula.
  constexpr std::string_view formulaStarts = "=+-@\t\r";
  const bool guarded =
      !bytes.empty() && formulaStarts.find(bytes.front()) != std::string_view::npos;
  const bool quoted = bytes.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quoted) {
    row += guarded ? concatText(Text("'"), field) : field;
    return;
  }
  ByteString out;
  out.reserve(bytes.size() + 4);
  out += '"';
  if (guarded) out += '\'';
  for (const char c : bytes) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  row += Text(std::move(out));
}

const Text& headerRow() {
  static const Text text = gbk("视频,页,序号,账户ID,账户名称,空间地址,性别,评论内容\r\n");
  return text;
}

ByteString toUtf8(const Text& text) {
  return convertBetween(text.view(), kGbkCodePage, kUtf8CodePage);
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

ByteString csvRows(const Text& video, const Text& page, std::span<const CommentRecord> records) {
  static const Text comma(",");
  static const Text rowEnd("\r\n");
  static const Text userSpace(kUserSpaceBaseAddress);
  Text rows;
  int number = 0;
  for (const CommentRecord& record : records) {
    appendField(rows, video);
    rows += comma;
    appendField(rows, page);
    rows += comma;
    appendField(rows, toText(++number));
    rows += comma;
    appendField(rows, record.accountId);
    rows += comma;
    appendField(rows, record.accountName);
    rows += comma;
    appendField(rows, concatText(userSpace, record.accountId));
    rows += comma;
    appendField(rows, record.sex);
    rows += comma;
    appendField(rows, record.message);
    rows += rowEnd;
  }
  return toUtf8(rows);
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
  return file.fd >= 0 ? 0 : error;
}

int CsvFile::appendPage(const Text& video, const Text& page,
                        std::span<const CommentRecord> records) {
  partLeft_ = false;
  int error = 0;
  const FileDescriptor file{openForAppend(path_, mustExist_ ? 0 : O_CREAT, error)};
  if (file.fd < 0) {
    if (error == ENOENT) mustExist_ = false;
    return error;
  }
  // Another program appending at the same time would be cut back with us.
  // The lock keeps other Vendrakes out; it is advisory, and where the file
  // system has none the append goes ahead without it. A file held locked is
  // not waited on: the window would hang for as long as the other holds it.
  if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return EWOULDBLOCK;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return errno;
  const off_t sizeBefore = info.st_size;

  ByteString bytes;
  if (sizeBefore == 0) {
    bytes.append(kByteOrderMark);
    bytes += toUtf8(headerRow());
  } else if (sizeBefore == static_cast<off_t>(kByteOrderMark.size())) {
    // The file is open for writing only; its three bytes are read apart.
    const FileDescriptor reading{::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    char start[3] = {};
    if (reading.fd >= 0 && ::pread(reading.fd, start, sizeof start, 0) == 3 &&
        std::string_view(start, sizeof start) == kByteOrderMark) {
      bytes += toUtf8(headerRow());
    }
  }
  bytes += csvRows(video, page, records);

  error = writeAll(file.fd, {bytes.data(), bytes.size()});
  if (error == 0 && ::fsync(file.fd) != 0) error = errno;
  if (error != 0) {
    // No half rows: the file goes back to what it held. Should even that
    // fail (an I/O error), the file may keep part of the page, and the caller
    // must say so.
    int cut;
    do {
      cut = ::ftruncate(file.fd, sizeBefore);
    } while (cut != 0 && errno == EINTR);
    if (cut != 0 || ::fsync(file.fd) != 0) partLeft_ = true;
    return error;
  }
  mustExist_ = true;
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
    default:
      return Text(std::strerror(error));
  }
}

std::string saveFailureText(int error) {
  return error == EINVAL ? "not a regular file" : std::strerror(error);
}

}  // namespace vendrake
