#include "app/saved_comments.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace vendrake {
namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
constexpr std::size_t kReadSize = 1 << 20;

// The cells after which the rest of a row is passed over.
constexpr int kVideoCell = 0;
constexpr int kPageCell = 1;
constexpr int kCommentIdCell = 3;

// The rows of a CSV file as RFC 4180 has them, fed in pieces of any size.
// Only the first cells of a row are kept (as written, quotes included); the
// rest is passed over at the speed of memchr.
class RowScanner {
 public:
  RowScanner(std::string_view videoCell, SavedVideo& video)
      : videoCell_(videoCell), video_(video) {}

  void feed(const char* p, const char* end) {
    while (p < end) {
      if (inQuotes_ && quotePending_) {
        // A quote inside quotes: doubled, or the end of the quoting.
        quotePending_ = false;
        if (*p == '"') {
          keep(*p++);
          continue;
        }
        inQuotes_ = false;
      }
      if (cell_ > kCommentIdCell) {
        p = passOver(p, end);
        continue;
      }
      const char c = *p++;
      if (inQuotes_) {
        keep(c);
        if (c == '"') quotePending_ = true;
      } else if (c == '"') {
        inQuotes_ = true;
        keep(c);
      } else if (c == ',') {
        endCell();
      } else if (c == '\n') {
        endCell();
        endRow();
      } else {
        keep(c);
      }
    }
  }

 private:
  const char* passOver(const char* p, const char* end) {
    const auto size = static_cast<std::size_t>(end - p);
    if (inQuotes_) {
      const auto* quote = static_cast<const char*>(std::memchr(p, '"', size));
      if (quote == nullptr) return end;
      quotePending_ = true;
      return quote + 1;
    }
    const auto* lineEnd = static_cast<const char*>(std::memchr(p, '\n', size));
    const char* limit = lineEnd == nullptr ? end : lineEnd;
    if (const auto* quote = static_cast<const char*>(std::memchr(p, '"', limit - p))) {
      inQuotes_ = true;
      return quote + 1;
    }
    if (lineEnd == nullptr) return end;
    endRow();
    return lineEnd + 1;
  }

  void keep(char c) {
    // A cell longer than any that could count is cut: it no longer equals.
    if (text_.size() <= std::max<std::size_t>(videoCell_.size(), 24)) text_.push_back(c);
  }

  static std::int64_t number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
  }

  void endCell() {
    if (cell_ == kVideoCell) {
      matches_ = text_ == videoCell_;
    } else if (matches_ && cell_ == kPageCell) {
      page_ = number(text_);
    } else if (matches_ && cell_ == kCommentIdCell) {
      id_ = number(text_);
    }
    text_.clear();
    ++cell_;
  }

  void endRow() {
    if (matches_ && cell_ > kCommentIdCell) {
      ++video_.rows;
      video_.highestPage = std::max(video_.highestPage, static_cast<int>(page_));
      if (id_ > 0) video_.commentIds.insert(id_);
    }
    cell_ = 0;
    matches_ = false;
    page_ = 0;
    id_ = 0;
    text_.clear();
  }

  std::string_view videoCell_;
  SavedVideo& video_;
  int cell_ = 0;
  bool inQuotes_ = false;
  bool quotePending_ = false;
  bool matches_ = false;
  std::int64_t page_ = 0;
  std::int64_t id_ = 0;
  std::string text_;
};

}  // namespace

std::string_view csvHeaderRow() {
  return "视频,页,序号,评论ID,根评论ID,回复给,发布时间,账户ID,账户名称,空间地址,性别,评论内容,"
         "点赞数,回复数,IP属地\r\n";
}

SaveFileScan scanSaveFile(const std::string& path, std::string_view videoCell, bool headerOnly) {
  SaveFileScan scan;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) scan.error = errno;
    return scan;
  }
  std::vector<char> buffer(kReadSize);
  RowScanner rows(videoCell, scan.video);
  bool headerRead = false;
  std::string head;  // the first bytes, until the header is known
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      scan.error = errno;
      break;
    }
    if (got == 0) break;
    const char* p = buffer.data();
    const char* end = p + got;
    if (!headerRead) {
      const std::size_t wanted = kByteOrderMark.size() + csvHeaderRow().size();
      const std::size_t take = std::min<std::size_t>(wanted - head.size(), end - p);
      head.append(p, take);
      p += take;
      if (head.size() < wanted) continue;
      headerRead = true;
      if (std::string_view(head) != std::string(kByteOrderMark) + std::string(csvHeaderRow())) {
        scan.format = SaveFileFormat::older;
        break;
      }
      scan.format = SaveFileFormat::current;
      if (headerOnly) break;
    }
    rows.feed(p, end);
  }
  ::close(fd);
  // A file shorter than the header: nothing but the mark is no format yet.
  if (!headerRead && !head.empty() && head != kByteOrderMark) scan.format = SaveFileFormat::older;
  return scan;
}

}  // namespace vendrake
