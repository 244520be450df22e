#pragma once

// Saving collected pages as a CSV file that spreadsheet programs open as is:
// UTF-8 with a byte-order mark, a header row, rows ending in CR LF, fields
// quoted as RFC 4180 has it. Each page goes to the file in one append that
// reaches the disk before the call returns, or not at all.
//
//   CsvFile file("comments.csv");
//   if (const int error = file.appendPage(video, page, records); error != 0) {
//     note = saveFailureReason(error);  // the file holds what it held before
//   }

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/comment_record.h"
#include "app/saved_comments.h"
#include "runtime/text.h"

namespace vendrake {

// The rows of one page, UTF-8, each ending in CR LF, no header: the video
// (the oid as requested), the page number, the record's number on the page
// (from 1), the comment's ID, its thread's first comment and the comment it
// answers (both empty for a comment of the video itself), its time (local,
// YYYY-MM-DD HH:MM:SS), account ID, account name, user-space address, sex,
// message, likes, replies and IP location. Account, sex and message are the
// reply object's own texts, every character kept; a record without details
// has the listing's fields there and the other cells empty. video, page and
// the records' fields are GBK. A record whose leftOut is true gets no row,
// and its number is not given to another. Every cell is guarded and quoted
// as csvCell does.
ByteString csvRows(const Text& video, const Text& page, std::span<const CommentRecord> records,
                   const std::vector<bool>& leftOut = {});

// One cell as written, from UTF-8: one that begins with "=", "+", "-", "@",
// a tab or a CR gets a leading "'", so that a spreadsheet never runs it as a
// formula (comments are written by strangers); one holding a comma, a quote,
// a CR or an LF is then quoted, its quotes doubled.
std::string csvCell(std::string_view utf8);

// The error of a file whose first row is not this program's header: a file
// of an earlier program, never mixed with this one's rows.
inline constexpr int kOlderFormat = 0x10000;

// A CSV file that pages are appended to. It is never truncated or rewritten:
// a page either lands whole, or the file is cut back to its size before it.
class CsvFile {
 public:
  explicit CsvFile(std::string path) : path_(std::move(path)) {}

  // The path as given (the file system's bytes).
  const std::string& path() const { return path_; }

  // 0 when the file can be appended to now, else the errno that says why not
  // (no such folder, a folder, not writable; EINVAL for what is no regular
  // file, such as a device; kOlderFormat for a file of an earlier program).
  // A page left half-written by a program that was stopped is cut away
  // first. Leaves no file behind.
  int checkWritable() const;

  // Appends the page's rows, after a byte-order mark and the header when the
  // file is new or empty (a file holding only the mark gets the header), in
  // one write flushed to disk. A record whose comment the file holds already
  // for this video, or that came earlier on the page, is left out; leftOut,
  // when given, receives how many were. Returns 0, or the errno of the
  // failure, after which the file holds what it held before (EWOULDBLOCK:
  // another program holds the file locked; kOlderFormat: see above). A kill,
  // crash or power loss in the middle leaves a journal by which the next
  // append or start cuts the file back to its last whole page. Once a page
  // has landed, the file must stay: a later append finds it removed (ENOENT)
  // rather than starting a new one unnoticed; the append after that failure
  // starts anew. Should the cut-back itself fail, mayEndInPartOfPage() says
  // so (the journal stays, to cut the file back at the next append or start).
  int appendPage(const Text& video, const Text& page, std::span<const CommentRecord> records,
                 int* leftOut = nullptr);

  // What the file holds of video (read once, then kept up to date by the
  // appends); error receives the errno of a file that could not be read, or
  // kOlderFormat.
  const SavedVideo& savedVideo(const Text& video, int& error);

  // Whether the last append failed after writing and could not cut the file
  // back either: the file may then end in part of that page, and the user
  // has to be told, since nothing else will show it.
  bool mayEndInPartOfPage() const { return partLeft_; }

 private:
  // What the file holds of video, read when not known yet; none (and error
  // set) when it cannot be read.
  SavedVideo* loadSaved(const Text& video, int& error);

  std::string path_;
  // Set once a page has landed; cleared when the file is found missing.
  bool mustExist_ = false;
  // The video (its first cell) whose rows were last read, and what they hold.
  std::string savedCell_;
  std::optional<SavedVideo> saved_;
  // The file as the last append left it: another file, or one changed
  // since, is read again.
  ino_t inode_ = 0;
  dev_t device_ = 0;
  off_t sizeAfter_ = -1;
  bool partLeft_ = false;
};

// Why a save failed, for the window's notes and boxes (GBK): the common
// causes in the user's words, the system's own text for the rest.
Text saveFailureReason(int error);
// The same for the terminal, in the system's words.
std::string saveFailureText(int error);

}  // namespace vendrake
