/*
 * Turns what a user types into an AV number in decimal, trying in turn bare digits, an id on its
 * own, and then an http(s) address on the site's domain whose path starts with /video/. An id is
 * either "av"/"AV" with digits, kept as written, or a BV id. For a BV id, two characters are
 * swapped back into place, the base-58 digits are accumulated, and the result is masked and XORed
 * to give the number. Each helper returns nullopt at the first mismatch.
 */
#include "app/video_reference.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/ascii.h"

namespace vendrake {
namespace {

constexpr std::string_view kBase58 = "FcwAPNKTMug3GV5Lj7EJnHpWsx4tb8haYeviqBz6rkCy12mUSDQX9RdoZf";
constexpr std::size_t kBvLength = 12;
// The site's conversion covers AV numbers below 2^51: the number sits in the
// low 51 bits of the decoded value, scrambled with a fixed mask.
constexpr std::uint64_t kAvMask = (std::uint64_t{1} << 51) - 1;
constexpr std::uint64_t kAvXor = 23442827791579;

bool allDigits(std::string_view text) {
  // An empty rest, as in a bare "av", is not a number.
  if (text.empty()) return false;
  for (const char c : text) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

std::optional<std::string> avDigits(std::string_view id) {
  if ((id.starts_with("av") || id.starts_with("AV")) && allDigits(id.substr(2))) {
    return std::string(id.substr(2));
  }
  return std::nullopt;
}

std::optional<std::string> bvNumber(std::string_view id) {
  // Twelve characters: the fixed "BV1" followed by nine digits.
  if (id.size() != kBvLength || !id.starts_with("BV1")) return std::nullopt;
  // The nine characters after "BV1" are base-58 digits, read in a fixed
  // shuffle of their places.
  std::string shuffled(id);
  std::swap(shuffled[3], shuffled[9]);
  std::swap(shuffled[4], shuffled[7]);
  std::uint64_t value = 0;
  // Nine base-58 digits stay below 58^9, so value cannot overflow 64 bits.
  for (const char c : std::string_view(shuffled).substr(3)) {
    const std::size_t digit = kBase58.find(c);
    // Any character outside the alphabet makes the whole id unreadable.
    if (digit == std::string_view::npos) return std::nullopt;
    value = value * kBase58.size() + digit;
  }
  return std::to_string((value & kAvMask) ^ kAvXor);
}

// An id alone: a BV id, or "av"/"AV" and digits.
std::optional<std::string> numberOfId(std::string_view id) {
  if (auto number = bvNumber(id)) return number;
  return avDigits(id);
}

bool isHostCharacter(char c) { return isAsciiAlphanumeric(c) || c == '-'; }

// bilibili.com or a subdomain of it, letters in either case.
bool isSiteHost(std::string_view host) {
  constexpr std::string_view site = "bilibili.com";
  if (!endsWithIgnoringAsciiCase(host, site)) return false;
  std::string_view labels = host.substr(0, host.size() - site.size());
  if (labels.empty()) return true;
  if (!labels.ends_with('.')) return false;
  labels.remove_suffix(1);
  std::size_t labelLength = 0;
  for (const char c : labels) {
    if (c == '.') {
      // An empty label between dots, as in a..b.bilibili.com, is refused here. An empty label at
      // either end is refused by the check after the loop.
      if (labelLength == 0) return false;
      labelLength = 0;
    } else if (isHostCharacter(c)) {
      ++labelLength;
    } else {
      return false;
    }
  }
  return labelLength != 0;
}

std::optional<std::string> numberOfAddress(std::string_view address) {
  for (const std::string_view scheme : {"https://", "http://"}) {
    if (!startsWithIgnoringAsciiCase(address, scheme)) continue;
    const std::string_view rest = address.substr(scheme.size());
    const std::size_t hostEnd = rest.find('/');
    // The host must be followed by a path, so an address ending at the host names no video.
    if (hostEnd == std::string_view::npos || !isSiteHost(rest.substr(0, hostEnd))) {
      return std::nullopt;
    }
    constexpr std::string_view videoPath = "/video/";
    std::string_view path = rest.substr(hostEnd);
    if (!path.starts_with(videoPath)) return std::nullopt;
    path.remove_prefix(videoPath.size());
    // The id ends at the next slash, query or fragment, so a trailing part such as "?p=2" is
    // ignored.
    const std::string_view id = path.substr(0, path.find_first_of("/?#"));
    return numberOfId(id);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Text> avNumberOfReference(const Text& typed) {
  const std::string_view text = trimAsciiBlanks(typed.view());

  std::optional<std::string> number;
  // Bare digits are taken as they stand, leading zeros included.
  if (allDigits(text)) {
    number = std::string(text);
  } else if (!(number = numberOfId(text))) {
    number = numberOfAddress(text);
  }
  if (!number) return std::nullopt;
  return Text(*number);
}

}  // namespace vendrake
