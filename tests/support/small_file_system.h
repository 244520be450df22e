#pragma once

// A small tmpfs of a test's own, so that a full or read-only file system is a
// real one. Mounting needs root with the right to mount; where that is
// missing, mount() says why and the test skips with that reason.
//
//   SmallFileSystem small;
//   if (const std::string why = small.mount(folder); !why.empty()) GTEST_SKIP() << why;
//   small.fill();  // the next write that needs a new block fails with ENOSPC

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace vendrake {

class SmallFileSystem {
 public:
  SmallFileSystem() = default;
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem() {
    if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
  }

  // Mounts 64 KiB at folder/small. Returns empty on success, else the reason
  // to skip.
  std::string mount(const std::string& folder) {
    point_ = folder + "/small";
    if (::mkdir(point_.c_str(), 0700) != 0 ||
        ::mount("vendrake-test", point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=64k,mode=0700") != 0) {
      return "cannot mount a small tmpfs at " + point_ + " (" + std::strerror(errno) +
             "): the full and read-only file system cases need root with the right to mount";
    }
    mounted_ = true;
    return {};
  }

  const std::string& point() const { return point_; }
  std::string inside(const char* name) const { return point_ + "/" + name; }

  // Fills the file system to the last byte with a file of its own, "filler".
  void fill() const {
    std::FILE* filler = std::fopen(inside("filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::setvbuf(filler, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::clearerr(filler);
    while (std::fputc('f', filler) != EOF) {
    }
    std::fclose(filler);
  }

  // Makes the mounted file system read-only; false with errno when it cannot.
  bool makeReadOnly() const {
    return ::mount(nullptr, point_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string point_;
  bool mounted_ = false;
};

}  // namespace vendrake
