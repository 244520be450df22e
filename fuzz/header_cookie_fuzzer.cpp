// normalizeHeaderNames and mergeCookies on arbitrary header and cookie text.
//
// A normalised block keeps every line that has a colon, in order, with the
// same length, and differs from it only where a lower-case letter of the name
// was raised. mergeCookies is checked against the merge written the plain
// way, with list searches (the real one keeps hash sets beside its lists).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "runtime/text.h"
#include "web/cookies.h"
#include "web/header_text.h"

namespace {

using vendrake::Text;

void checkNormalized(const Text& headers) {
  const Text normalized = vendrake::normalizeHeaderNames(headers);
  std::vector<Text> kept;
  for (const Text& line : vendrake::splitText(headers, Text("\r\n"))) {
    if (vendrake::findText(line, Text(":"), 1, false) != -1) kept.push_back(line);
  }
  // Rebuild the expected lines' positions: each kept line, then "\r\n".
  std::size_t at = 0;
  const std::string_view out = normalized.view();
  for (std::size_t index = 0; index < kept.size(); ++index) {
    const std::string_view line = kept[index].view();
    require(at + line.size() <= out.size(), "a normalised line keeps its length");
    const std::string_view result = out.substr(at, line.size());
    // The name ends at the first colon that is a character of its own.
    const std::size_t colon =
        static_cast<std::size_t>(vendrake::findText(kept[index], Text(":"), 1, false) - 1);
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (result[i] == line[i]) continue;
      require(i < colon && line[i] >= 'a' && line[i] <= 'z' && result[i] == line[i] - 32,
              "only lower-case letters of a name are raised");
    }
    at += line.size();
    if (index + 1 < kept.size()) {
      require(out.substr(at, 2) == "\r\n", "normalised lines are joined by line breaks");
      at += 2;
    }
  }
  require(at == out.size(), "a normalised block holds its lines and nothing else");
}

bool isDeletionMarker(const Text& item) {
  return vendrake::compareText(vendrake::textRight(item, 8), Text("=deleted")) == 0;
}

bool contains(const std::vector<Text>& list, const Text& item) {
  for (const Text& element : list) {
    if (vendrake::compareText(element, item) == 0) return true;
  }
  return false;
}

Text mergeModel(const Text& sentCookies, const Text& receivedCookies) {
  std::vector<Text> items;
  for (const Text& item : vendrake::splitText(vendrake::removeSpaces(receivedCookies), Text(";")))
    items.push_back(item);
  for (const Text& old : vendrake::splitText(vendrake::removeSpaces(sentCookies), Text(";"))) {
    bool named = false;
    for (const Text& item : items) {
      named = named ||
              vendrake::compareText(vendrake::cookieName(item), vendrake::cookieName(old)) == 0;
    }
    if (!named) items.push_back(old);
  }
  Text joined;
  for (const Text& item : items) {
    if (!isDeletionMarker(item)) joined = vendrake::concatText(joined, item, Text("; "));
  }
  joined = vendrake::textLeft(joined, vendrake::textLength(joined) - 2);
  std::vector<Text> seen;
  Text merged;
  for (const Text& piece : vendrake::splitText(joined, Text("; "))) {
    if (contains(seen, piece)) continue;
    seen.push_back(piece);
    merged = vendrake::concatText(merged, piece, Text("; "));
  }
  return vendrake::textLeft(merged, vendrake::textLength(merged) - 2);
}

void checkMerged(const Text& sentBefore, const Text& receivedBefore) {
  Text sent = sentBefore;
  Text received = receivedBefore;
  const Text merged = vendrake::mergeCookies(sent, received);
  require(sent == merged, "sentCookies holds the merged text");
  require(received == vendrake::removeSpaces(receivedBefore),
          "receivedCookies holds its text without blanks");
  require(merged == mergeModel(sentBefore, receivedBefore), "mergeCookies");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const Text sent(input.ConsumeRandomLengthString(256));
  const Text received(input.ConsumeRemainingBytesAsString());
  checkNormalized(sent);
  checkNormalized(received);
  checkMerged(sent, received);
  return 0;
}
