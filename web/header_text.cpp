/*
 * Rewrites and reads header text. normalizeHeaderNames splits the text into lines on "\r\n", keeps
 * only lines with a colon, capitalizes each dash-separated word of the name, and rejoins the
 * lines. The other helpers take the name or value around a line's first colon, or the text before
 * a delimiter or between two markers. Positions are 1-based, as findText gives them, and -1 means
 * not found.
 */
#include "web/header_text.h"

namespace vendrake {
namespace {

const Text& lineBreak() {
  static const Text text("\r\n");
  return text;
}

const Text& colon() {
  static const Text text(":");
  return text;
}

const Text& dash() {
  static const Text text("-");
  return text;
}

// The name with each dash-separated word passed through capitalizeFirst. A
// trailing dash yields no final word, so the new name can be one byte shorter
// than the raw one; the caller measures the rest of the line from the right.
Text capitalizeWords(const Text& rawName) {
  // A name without a dash is one word.
  if (findText(rawName, dash(), 1, false) == -1) return capitalizeFirst(rawName);
  Text name;
  bool first = true;
  for (const Text& word : splitText(rawName, dash())) {
    if (!first) name += dash();
    name += capitalizeFirst(word);
    first = false;
  }
  return name;
}

}  // namespace

Text normalizeHeaderNames(const Text& headers) {
  Text result;
  result.reserve(headers.size() + lineBreak().size());
  // A line without a colon is dropped. Each kept line gets "\r\n" appended.
  for (const Text& line : splitText(headers, lineBreak())) {
    const int colonAt = findText(line, colon(), 1, false);
    if (colonAt == -1) continue;
    const Text name = capitalizeWords(textMid(line, 1, colonAt - 1));
    result += name;
    result += textRight(line, textLength(line) - textLength(name));
    result += lineBreak();
  }
  // Drops the "\r\n" added after the last kept line.
  return textLeft(result, textLength(result) - 2);
}

Text capitalizeFirst(const Text& text) {
  // Only the first byte is uppercased and the rest is kept as it is, so "type" becomes "Type".
  return concatText(toUpper(textLeft(text, 1)), textMid(text, 2, textLength(text)));
}

Text headerName(const Text& line) {
  const int colonAt = findText(line, colon(), 1, false);
  if (colonAt == -1) return Text();
  return trimText(textLeft(line, colonAt - 1));
}

Text headerValue(const Text& line) {
  const int colonAt = findText(line, colon(), 1, false);
  if (colonAt == -1) return Text();
  // Everything after the first colon, trimmed. For "Host: x", the length is 7 and the colon is at
  // 5, so the right 2 bytes " x" give "x".
  return trimText(textRight(line, textLength(line) - colonAt));
}

Text textBefore(const Text& text, const Text& delimiter, int startPosition, bool ignoreCase) {
  // A start below 1 searches from the first byte.
  if (startPosition <= 0) startPosition = 1;
  const int found = findText(text, delimiter, startPosition, ignoreCase);
  if (found == -1) return Text();
  return textLeft(text, found - 1);
}

Text textBetween(const Text& text, const Text& leftMarker, const Text& rightMarker,
                 int startPosition, bool ignoreCase) {
  // Quote placeholders in the markers are expanded before searching.
  const Text left = expandQuotePlaceholders(leftMarker);
  const Text right = expandQuotePlaceholders(rightMarker);
  const int leftAt = findText(text, left, startPosition, ignoreCase);
  if (leftAt == -1) return Text();
  // The right marker is searched for only after the left one ends. In "a[b]c" with "[" and "]",
  // the left marker is at 2, so from is 3; the right is at 4, giving "b".
  const int from = leftAt + textLength(left);
  const int rightAt = findText(text, right, from, ignoreCase);
  if (rightAt == -1) return Text();
  return textMid(text, from, rightAt - from);
}

}  // namespace vendrake
