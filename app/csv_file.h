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

#include <span>
#include <string>
#include <utility>

#include "app/comment_record.h"
#include "runtime/text.h"

namespace vendrake {

// The rows of one page, UTF-8, each ending in CR LF, no header: the video
// (the oid as requested), the page number, the record's number on the page
// (from 1), account ID, account name, user-space address, sex and message.
// video, page and the records' fields are GBK. Every field is guarded and
// quoted: one that begins with "=", "+", "-", "@", a tab or a CR gets a
// leading "'", so that a spreadsheet never runs it as a formula (comments are
// written by strangers); one holding a comma, a quote, a CR or an LF is then
// quoted, its quotes doubled.
ByteString csvRows(const Text& video, const Text& page, std::span<const CommentRecord> records);

// A CSV file that pages are appended to. It is never truncated or rewritten:
// a page either lands whole, or the file is cut back to its size before it.
class CsvFile {
 public:
  explicit CsvFile(std::string path) : path_(std::move(path)) {}

  // The path as given (the file system's bytes).
  const std::string& path() const { return path_; }

  // 0 when the file can be appended to now, else the errno that says why not
  // (no such folder, a folder, not writable; EINVAL for what is no regular
  // file, such as a device). Leaves no file behind.
  int checkWritable() const;

  // Appends the page's rows, after a byte-order mark and the header when the
  // file is new or empty (a file holding only the mark gets the header), in
  // one write flushed to disk. Returns 0, or the errno of the failure, after
  // which the file holds what it held before (EWOULDBLOCK: another program
  // holds the file locked). Once a page has landed, the
  // file must stay: a later append finds it removed (ENOENT) rather than
  // starting a new one unnoticed; the append after that failure starts anew.
  // Should the cut-back itself fail, mayEndInPartOfPage() says so.
  int appendPage(const Text& video, const Text& page, std::span<const CommentRecord> records);

  // Whether the last append failed after writing and could not cut the file
  // back either: the file may then end in part of that page, and the user
  // has to be told, since nothing else will show it.
  bool mayEndInPartOfPage() const { return partLeft_; }

 private:
  std::string path_;
  // Set once a page has landed; cleared when the file is found missing.
  bool mustExist_ = false;
  bool partLeft_ = false;
};

// Why a save failed, for the window's notes and boxes (GBK): the common
// causes in the user's words, the system's own text for the rest.
Text saveFailureReason(int error);
// The same for the terminal, in the system's words.
std::string saveFailureText(int error);

}  // namespace vendrake
