// avNumberOfReference on arbitrary typed text, against a model of the forms
// it reads, written from their description rather than from the reader:
//   - after the blanks and tabs at either end are dropped,
//   - digits alone, kept as they stand;
//   - "av" or "AV" and digits;
//   - "BV1" and nine characters of the site's base-58 alphabet, worth the sum
//     of each character's digit times the power of 58 its place carries, the
//     low 51 bits of that sum then scrambled with the site's mask;
//   - an http or https address (scheme in any letter case) whose host is
//     bilibili.com or names of letters, digits and '-' before it, each
//     non-empty and dot-separated (in any letter case), without a port or
//     user, whose path starts with "/video/" followed by one of the two ids
//     above, up to the next '/', '?' or '#' or the end.
// Any other text names no video. The reader must give a number exactly when
// the model does, and the same number.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/video_reference.h"
#include "fuzz/fuzz_check.h"
#include "runtime/text.h"

namespace {

constexpr std::string_view kAlphabet = "FcwAPNKTMug3GV5Lj7EJnHpWsx4tb8haYeviqBz6rkCy12mUSDQX9RdoZf";

bool digitsOnly(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> bvModel(std::string_view id) {
  if (id.size() != 12 || id.substr(0, 3) != "BV1") return std::nullopt;
  // The power of 58 each place of the id carries, places 3 to 11.
  constexpr int kPower[12] = {0, 0, 0, 2, 4, 6, 5, 7, 3, 8, 1, 0};
  std::uint64_t sum = 0;
  for (std::size_t place = 3; place < 12; ++place) {
    const std::size_t digit = kAlphabet.find(id[place]);
    if (digit == std::string_view::npos) return std::nullopt;
    std::uint64_t weight = 1;
    for (int i = 0; i < kPower[place]; ++i) weight *= 58;
    sum += digit * weight;
  }
  const std::uint64_t low51 = sum % (std::uint64_t{1} << 51);
  return std::to_string(low51 ^ 23442827791579u);
}

std::optional<std::string> idModel(std::string_view id) {
  if (id.size() > 2 && (id.substr(0, 2) == "av" || id.substr(0, 2) == "AV") &&
      digitsOnly(id.substr(2))) {
    return std::string(id.substr(2));
  }
  return bvModel(id);
}

std::vector<std::string_view> labelsOf(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (std::size_t dot; (dot = host.find('.', start)) != std::string_view::npos; start = dot + 1) {
    labels.push_back(host.substr(start, dot - start));
  }
  labels.push_back(host.substr(start));
  return labels;
}

bool siteHostModel(std::string_view host) {
  const std::vector<std::string_view> labels = labelsOf(host);
  if (labels.size() < 2 || !sameLetters(labels[labels.size() - 2], "bilibili") ||
      !sameLetters(labels.back(), "com")) {
    return false;
  }
  for (const std::string_view label : labels) {
    if (label.empty()) return false;
    for (const char c : label) {
      const char l = lower(c);
      if (!((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-')) return false;
    }
  }
  return true;
}

std::optional<std::string> addressModel(std::string_view text) {
  std::string_view rest;
  if (text.size() >= 8 && sameLetters(text.substr(0, 8), "https://")) {
    rest = text.substr(8);
  } else if (text.size() >= 7 && sameLetters(text.substr(0, 7), "http://")) {
    rest = text.substr(7);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !siteHostModel(rest.substr(0, slash))) {
    return std::nullopt;
  }
  std::string_view path = rest.substr(slash);
  if (path.substr(0, 7) != "/video/") return std::nullopt;
  path = path.substr(7);
  return idModel(path.substr(0, path.find_first_of("/?#")));
}

std::optional<std::string> referenceModel(std::string_view typed) {
  const std::size_t first = typed.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view text = typed.substr(first, typed.find_last_not_of(" \t") - first + 1);
  if (digitsOnly(text)) return std::string(text);
  if (auto number = idModel(text)) return number;
  return addressModel(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // A Text ends at its first byte 0, as typed text does.
  const std::string_view typed = input.substr(0, input.find('\0'));
  const std::optional<vendrake::Text> number = vendrake::avNumberOfReference(vendrake::Text(typed));
  const std::optional<std::string> expected = referenceModel(typed);
  require(number.has_value() == expected.has_value(),
          "a number exactly for the documented forms of a video reference");
  if (number) require(number->view() == *expected, "the number the model reads");
  return 0;
}
