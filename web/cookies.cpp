#include "web/cookies.h"

#include <functional>
#include <string_view>
#include <unordered_set>

namespace vendrake {
namespace {

// Membership sets beside the lists keep merging linear for a reply with many
// cookies; they hold exactly the items the lists hold, so results are those
// of a plain list search.
struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view bytes) const noexcept {
    return std::hash<std::string_view>{}(bytes);
  }
  std::size_t operator()(const Text& text) const noexcept { return (*this)(text.view()); }
};

struct ViewEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  bool operator()(const Text& a, const Text& b) const noexcept { return a == b; }
};

// Views into Texts that outlive the set and are not moved meanwhile.
using ViewSet =
    std::unordered_set<std::string_view, ViewHash, ViewEqual, FatalAllocator<std::string_view>>;
using TextSet = std::unordered_set<Text, ViewHash, ViewEqual, FatalAllocator<Text>>;

const Text& deletedSuffix() {
  static const Text text("=deleted");
  return text;
}

}  // namespace

Text mergeCookies(Text& sentCookies, Text& receivedCookies) {
  static const Text semicolon(";");
  static const Text separator("; ");

  sentCookies = removeSpaces(sentCookies);
  receivedCookies = removeSpaces(receivedCookies);
  const TextArray oldItems = splitText(sentCookies, semicolon);
  TextArray newItems = splitText(receivedCookies, semicolon);

  // An old item survives only when no received item, nor an old one kept before
  // it, has its name.
  TextSet names;
  for (const Text& item : newItems) names.insert(cookieName(item));
  for (const Text& item : oldItems) {
    if (names.insert(cookieName(item)).second) appendItem(newItems, item);
  }

  Text merged;
  merged.reserve(sentCookies.size() + receivedCookies.size() + 2 * newItems.size());
  for (const Text& item : newItems) {
    if (compareText(textRight(item, 8), deletedSuffix()) == 0) continue;
    merged += item;
    merged += separator;
  }
  merged = textLeft(merged, textLength(merged) - 2);
  sentCookies = removeDuplicates(merged, separator, true);
  return sentCookies;
}

Text cookieName(const Text& item) {
  static const Text equals("=");
  const int equalsAt = findText(item, equals, 1, false);
  return trimText(equalsAt == -1 ? item : textLeft(item, equalsAt - 1));
}

bool hasCookieNamed(const TextArray& list, const Text& name) {
  for (const Text& item : list) {
    if (compareText(cookieName(item), name) == 0) return true;
  }
  return false;
}

Text removeDuplicates(const Text& text, const Text& delimiter, bool splitMode) {
  TextArray pieces;
  if (splitMode) {
    pieces = splitText(text, delimiter);
  } else {
    splitCharacters(text, pieces);
  }
  // pieces stays untouched from here on, so views into its elements stay valid.
  ViewSet seen;
  // One bucket array sized for every piece, not a rehash at each doubling.
  seen.reserve(pieces.size());
  Text result;
  result.reserve(text.size() + delimiter.size());
  for (const Text& piece : pieces) {
    if (!seen.insert(piece.view()).second) continue;
    result += piece;
    result += delimiter;
  }
  return textLeft(result, textLength(result) - textLength(delimiter));
}

int splitCharacters(const Text& text, TextArray& items) {
  clearArray(items);
  const ByteArray bytes = toBytes(text);
  const std::string_view view = bytes.view();
  const std::size_t n = view.size();
  std::size_t d = 0;  // 0-based here
  while (d < n) {
    std::size_t width = 1;
    if (d + 1 < n) {
      const auto byte = static_cast<unsigned char>(view[d]);
      if (byte >= 129 || (byte == 13 && view[d + 1] == 10)) width = 2;
    }
    appendItem(items, Text(view.substr(d, width)));
    d += width;
  }
  return arraySize(items);
}

int findInList(const TextArray& list, const Text& item) {
  int index = 1;
  for (const Text& element : list) {
    if (compareText(element, item) == 0) return index;
    ++index;
  }
  return -1;
}

}  // namespace vendrake
