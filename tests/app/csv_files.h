#pragma once

// What the CSV file tests share: the start every new file gets, reading a
// file back, and a file whose failed append cannot be undone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "tests/support/fixtures.h"

namespace vendrake {

inline constexpr char kBom[] = "\xef\xbb\xbf";
inline constexpr char kHeader[] =
    "视频,页,序号,评论ID,根评论ID,回复给,发布时间,账户ID,账户名称,空间地址,性别,评论内容,点赞数,"
    "回复数,IP属地\r\n";

// A regular file (at path()) holding bytes, whose end cannot be cut off, and
// which takes at most room more bytes while the object lives: an append past
// that writes part of its rows and then fails (EFBIG), and cutting the file
// back fails too (EPERM), as on a disk that fails between the two. The room
// is the process's file size limit, so nothing else may grow a file past it
// meanwhile.
class FileThatCannotBeCutBack {
 public:
  FileThatCannotBeCutBack(const std::string& bytes, std::size_t room) {
    fd_ = ::memfd_create("vendrake-csv-test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ < 0 || ::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK) != 0 || ::getrlimit(RLIMIT_FSIZE, &limit_) != 0) {
      ADD_FAILURE() << "cannot make a file that cannot be cut back: " << std::strerror(errno);
      return;
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    // Past the limit a write fails with EFBIG instead of the signal ending us.
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{static_cast<rlim_t>(bytes.size() + room), limit_.rlim_max};
    limited_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    if (!limited_) ADD_FAILURE() << "cannot limit the file size: " << std::strerror(errno);
  }
  ~FileThatCannotBeCutBack() {
    if (limited_) ::setrlimit(RLIMIT_FSIZE, &limit_);
    if (!path_.empty()) std::signal(SIGXFSZ, handler_);
    if (fd_ >= 0) ::close(fd_);
  }
  FileThatCannotBeCutBack(const FileThatCannotBeCutBack&) = delete;
  FileThatCannotBeCutBack& operator=(const FileThatCannotBeCutBack&) = delete;

  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  rlimit limit_{};
  bool limited_ = false;
  void (*handler_)(int) = SIG_DFL;
};

}  // namespace vendrake
