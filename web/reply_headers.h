#pragma once

// Reads a reply's head one line at a time, as the client hands the lines
// over: status line, header lines (folded continuations joined to the header
// above), the blank line that ends the block, and trailers after a chunked
// body, which are not headers. Plain strings in, plain values out.
//
//   ReplyHeaders reply;
//   for (std::string_view line : lines) reply.readLine(line);
//   if (reply.ended() && reply.status() == 302) follow(reply.location());

#include <string>
#include <string_view>
#include <vector>

namespace vendrake {

class ReplyHeaders {
 public:
  // One line of the head, with or without its line end. Each status line
  // ("HTTP/...") opens a new reply (interim, redirect or final) and forgets
  // the one before it.
  void readLine(std::string_view line);
  void clear();

  // The status of a complete status line ("HTTP/<version> <three digits>",
  // then the end or a blank); 0 before one, or when the line was not complete.
  long status() const { return status_; }
  // The text after the status code.
  const std::string& reason() const { return reason_; }
  // The blank line after the current reply's headers was seen.
  bool ended() const { return ended_; }
  // The first non-empty Location of the current reply.
  const std::string& location() const { return location_; }
  // The values of every Content-Encoding of the current reply, joined by ",".
  const std::string& contentEncoding() const { return contentEncoding_; }
  // Every header line of the current reply in arrival order, each as name,
  // ": " and the value without blanks at either end; a line without a colon
  // is kept as it came.
  const std::vector<std::string>& lines() const { return lines_; }
  // The lines joined by "\r\n".
  std::string block() const;

 private:
  std::vector<std::string> lines_;
  std::string reason_;
  std::string location_;
  std::string contentEncoding_;
  long status_ = 0;
  bool ended_ = false;
};

}  // namespace vendrake
