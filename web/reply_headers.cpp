#include "web/reply_headers.h"

#include "runtime/ascii.h"

namespace vendrake {
namespace {

// "HTTP/" and a version without blanks, one blank, three digits, then the end
// or a blank: the code, or 0 when the line is not a whole status line.
long statusOf(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == line.npos || blank == 5) return 0;
  const std::string_view code = line.substr(blank + 1, 3);
  if (code.size() != 3 || !isAsciiDigit(code[0]) || !isAsciiDigit(code[1]) ||
      !isAsciiDigit(code[2])) {
    return 0;
  }
  if (line.size() > blank + 4 && line[blank + 4] != ' ') return 0;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

}  // namespace

void ReplyHeaders::clear() {
  lines_.clear();
  reason_.clear();
  location_.clear();
  contentEncoding_.clear();
  status_ = 0;
  ended_ = false;
}

void ReplyHeaders::readLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    clear();
    status_ = statusOf(line);
    const std::size_t code = line.find(' ');
    const std::size_t reason = code == line.npos ? line.npos : line.find(' ', code + 1);
    if (reason != line.npos) reason_ = line.substr(reason + 1);
  } else if (line.empty()) {
    ended_ = true;
  } else if (ended_) {
    // Fields after the body of a chunked reply are trailers, not headers: a
    // "Set-Cookie" there must not be taken for one.
  } else if (isAsciiBlank(line.front()) && !lines_.empty()) {
    // An obsolete folded continuation belongs to the header above it; one of
    // blanks only adds nothing.
    const std::string_view more = trimAsciiBlanks(line);
    if (!more.empty()) {
      std::string& above = lines_.back();
      if (!above.ends_with(": ")) above += ' ';
      above += more;
    }
  } else {
    // Readers take a name as what comes before ": ", so every header is kept
    // in that one shape whatever spacing the server used around the value.
    const std::size_t colon = line.find(':');
    if (colon == line.npos) {
      lines_.emplace_back(line);
      return;
    }
    const std::string_view value = trimAsciiBlanks(line.substr(colon + 1));
    std::string shaped(line.substr(0, colon));
    shaped += ": ";
    shaped += value;
    const std::string_view name = line.substr(0, colon);
    if (location_.empty() && equalsIgnoringAsciiCase(name, "Location")) location_ = value;
    if (equalsIgnoringAsciiCase(name, "Content-Encoding")) {
      if (!contentEncoding_.empty()) contentEncoding_ += ',';
      contentEncoding_ += value;
    }
    lines_.push_back(std::move(shaped));
  }
}

std::string ReplyHeaders::block() const {
  std::string joined;
  for (const std::string& line : lines_) {
    if (!joined.empty()) joined += "\r\n";
    joined += line;
  }
  return joined;
}

}  // namespace vendrake
