// readCookieFile on arbitrary file content, for the comment request's host
// and path. Whatever it returns must be something a Cookie header can carry
// and the file must justify it:
//   - the cookie text is items "name=value" joined by "; ", every byte of it
//     printable ASCII other than ';', each name non-empty and without '=' or
//     a blank;
//   - the items come, in the file's order, from lines of the file (a line
//     ends at a line feed; a carriage return before it and a "#HttpOnly_"
//     prefix are not part of the cookie) whose seven tab-separated fields
//     (the value is all after the sixth tab) hold that name and value, whose
//     domain covers the host (the same name in any letter case, or a name the
//     host ends in after a dot when the line says "subdomains too" by its
//     flag or a leading dot), whose path covers the request's and whose
//     expiry (seconds, a fraction allowed) is not past, 0 or empty meaning
//     none;
//   - no cookie comes with an error and an error comes without one, as one
//     line that begins with the file's name.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cookie_file.h"
#include "app/site.h"
#include "fuzz/fuzz_check.h"
#include "runtime/text.h"

namespace {

constexpr std::int64_t kNow = 1700000000;
constexpr std::string_view kHost = vendrake::kCommentApiHost;
constexpr std::string_view kPath = vendrake::kCommentApiPath;

std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return result;
}

bool isTrue(std::string_view flag) { return lowered(flag) == "true"; }

bool domainCoversHost(std::string_view domain, bool subdomainFlag) {
  const bool dotted = !domain.empty() && domain.front() == '.';
  const std::string name = lowered(dotted ? domain.substr(1) : domain);
  if (name == kHost) return true;
  return (subdomainFlag || dotted) && kHost.size() > name.size() + 1 &&
         kHost.substr(kHost.size() - name.size() - 1) == "." + name;
}

bool pathCoversRequest(std::string_view path) {
  if (kPath.substr(0, path.size()) != path) return false;
  return path.size() == kPath.size() || path.back() == '/' || kPath[path.size()] == '/';
}

// Not past at kNow: empty or zero, or a count of seconds above kNow.
bool notExpired(std::string_view expiry) {
  expiry = expiry.substr(0, expiry.find('.'));
  const std::size_t digits = expiry.find_first_not_of('0');
  if (digits == std::string_view::npos) return true;  // empty or zero
  const std::string_view number = expiry.substr(digits);
  const std::string now = std::to_string(kNow);
  if (number.size() != now.size()) return number.size() > now.size();
  return number > now;
}

// The fields of a cookie line as the file's format reads them; fewer than
// seven when the line has fewer.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  while (fields.size() < 6) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  return fields;
}

// Whether this line of the file sends the cookie name=value to the request.
bool lineSends(std::string_view line, std::string_view name, std::string_view value) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  constexpr std::string_view httpOnly = "#HttpOnly_";
  if (line.substr(0, httpOnly.size()) == httpOnly) line.remove_prefix(httpOnly.size());
  const std::vector<std::string_view> fields = fieldsOf(line);
  return fields.size() == 7 && fields[5] == name && fields[6] == value &&
         domainCoversHost(fields[0], isTrue(fields[1])) && pathCoversRequest(fields[2]) &&
         notExpired(fields[4]);
}

bool headerSafe(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e || c == ';') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string fileName =
      "/tmp/vendrake-fuzz-cookies-" + std::to_string(getpid()) + ".txt";
  FILE* file = std::fopen(fileName.c_str(), "wb");
  require(file != nullptr, "the fuzz input can be written to a file");
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  std::string error;
  const std::optional<vendrake::Text> cookies =
      vendrake::readCookieFile(fileName, kHost, kPath, kNow, error);
  if (!cookies) {
    require(error.starts_with(fileName), "an error names the file first");
    require(error.find('\n') == std::string::npos, "an error is one line");
    return 0;
  }
  require(!cookies->empty(), "cookies for the request, or an error");

  const std::string_view text = cookies->view();
  std::size_t lineStart = 0;  // cookies come in the file's order
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find("; ", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(start, end - start);
    require(headerSafe(item), "a Cookie header can carry every byte of a cookie");
    const std::size_t equals = item.find('=');
    require(equals != std::string_view::npos && equals > 0, "every item is name=value");
    const std::string_view name = item.substr(0, equals);
    const std::string_view value = item.substr(equals + 1);
    require(name.find(' ') == std::string_view::npos, "no blank in a cookie name");
    bool found = false;
    while (!found && lineStart <= content.size()) {
      std::size_t lineEnd = content.find('\n', lineStart);
      if (lineEnd == std::string_view::npos) lineEnd = content.size();
      found = lineSends(content.substr(lineStart, lineEnd - lineStart), name, value);
      lineStart = lineEnd + 1;
    }
    require(found, "every cookie comes from a line for the request's host, path and time");
    start = end + 2;
  }
  return 0;
}
