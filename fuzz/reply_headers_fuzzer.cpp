// The reply-header reader on arbitrary lines, against a model written with
// plain string operations: a status only after a complete status line, the
// end of the block only after a blank line, the first non-empty Location of
// the current reply, and no line ending kept in any header line.
//
// The input is cut into lines at each '\n', as the client hands them over.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "web/reply_headers.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// "HTTP/", a version of at least one byte without a blank, one blank, three
// digits, then the end or a blank: the code, else 0.
long statusModel(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return 0;
  std::size_t at = 5;
  while (at < line.size() && line[at] != ' ') ++at;
  if (at == 5 || at + 4 > line.size()) return 0;
  const std::string_view code = line.substr(at + 1, 3);
  for (const char c : code) {
    if (!isDigit(c)) return 0;
  }
  if (at + 4 < line.size() && line[at + 4] != ' ') return 0;
  return std::stol(std::string(code));
}

bool equalsLocation(std::string_view name) {
  static constexpr std::string_view location = "location";
  if (name.size() != location.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
    if (c != location[i]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  vendrake::ReplyHeaders reply;
  long status = 0;
  bool sawStatusLine = false;
  bool ended = false;
  std::string location;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    end = end == input.npos ? input.size() : end + 1;
    const std::string_view raw = input.substr(start, end - start);
    start = end;
    reply.readLine(raw);

    const std::string_view line = withoutLineEnd(raw);
    if (line.substr(0, 5) == "HTTP/") {
      status = statusModel(line);
      sawStatusLine = true;
      ended = false;
      location.clear();
    } else if (line.empty()) {
      ended = true;
    } else if (!ended && line.front() != ' ' && line.front() != '\t' && location.empty()) {
      const std::size_t colon = line.find(':');
      if (colon != line.npos && equalsLocation(line.substr(0, colon))) {
        location = trimmed(line.substr(colon + 1));
      }
    }
    require(reply.status() == status, "status only from a complete status line");
    require(sawStatusLine || reply.status() == 0, "no status before a status line");
    require(reply.ended() == ended, "block ends at a blank line");
    require(reply.location() == location, "first non-empty Location of the current reply");
  }
  for (const std::string& line : reply.lines()) {
    require(line.find('\n') == std::string::npos, "no line break inside a header line");
  }
  return 0;
}
