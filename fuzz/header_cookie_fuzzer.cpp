// normalizeHeaderNames and mergeCookies on arbitrary header and cookie text,
// each against a model written with plain string operations.
//
// Texts step by characters: a byte of 128 or above takes the byte after it
// along, so a colon, dash, semicolon or blank right after such a byte is no
// separator. A normalised block holds the lines that have a colon, in order,
// joined by line breaks, each with the first byte of every dash-separated word
// of its name raised when it is a lower-case letter and every other byte as it
// was.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/text_models.h"
#include "runtime/text.h"
#include "web/cookies.h"
#include "web/header_text.h"

namespace {

using vendrake::Text;

// 2 for a lead byte with a byte after it, else 1.
std::size_t characterAt(std::string_view text, std::size_t at) {
  return isLead(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  return splitModel(text, separator, std::nullopt);
}

// Joins pieces, each followed by separator, then drops the last separator.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string text;
  for (const std::string& piece : pieces) text.append(piece).append(separator);
  return text.substr(0, text.size() - std::min(text.size(), separator.size()));
}

std::string normalizedModel(std::string_view headers) {
  std::vector<std::string> lines;
  for (std::string line : split(headers, "\r\n")) {
    const int found = findModel(line, ":", 1, false);
    if (found == -1) continue;
    const auto colon = static_cast<std::size_t>(found - 1);
    bool wordStart = true;
    for (std::size_t i = 0; i < colon; i += characterAt(line, i)) {
      if (wordStart && line[i] >= 'a' && line[i] <= 'z') line[i] = static_cast<char>(line[i] - 32);
      wordStart = line[i] == '-';
    }
    lines.push_back(std::move(line));
  }
  return joined(lines, "\r\n");
}

void checkNormalized(const Text& headers) {
  require(vendrake::normalizeHeaderNames(headers).view() == normalizedModel(headers.view()),
          "normalizeHeaderNames raises the first letter of each word of a name, nothing else");
}

// The text without its blanks (the space and the full-width space 161 161);
// a lone lead byte at the end is left out.
std::string withoutBlanks(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += characterAt(text, i)) {
    const std::string_view character = text.substr(i, characterAt(text, i));
    const bool lone = static_cast<unsigned char>(character[0]) >= 0x80 && character.size() == 1;
    if (character != " " && character != "\xA1\xA1" && !lone) out += character;
  }
  return out;
}

// After withoutBlanks an item holds no blank, so its name needs no trimming.
std::string nameOf(std::string_view item) {
  const int found = findModel(item, "=", 1, false);
  return std::string(found == -1 ? item : item.substr(0, static_cast<std::size_t>(found - 1)));
}

bool isDeletionMarker(std::string_view item) {
  return item.size() >= 8 && item.substr(item.size() - 8) == "=deleted";
}

std::string mergeModel(std::string_view sentCookies, std::string_view receivedCookies) {
  std::vector<std::string> items = split(withoutBlanks(receivedCookies), ";");
  for (const std::string& old : split(withoutBlanks(sentCookies), ";")) {
    bool named = false;
    for (const std::string& item : items) named = named || nameOf(item) == nameOf(old);
    if (!named) items.push_back(old);
  }
  std::vector<std::string> kept;
  for (const std::string& item : items) {
    if (!isDeletionMarker(item)) kept.push_back(item);
  }
  std::vector<std::string> distinct;
  for (const std::string& piece : split(joined(kept, "; "), "; ")) {
    bool seen = false;
    for (const std::string& earlier : distinct) seen = seen || earlier == piece;
    if (!seen) distinct.push_back(piece);
  }
  return joined(distinct, "; ");
}

void checkMerged(const Text& sentBefore, const Text& receivedBefore) {
  Text sent = sentBefore;
  Text received = receivedBefore;
  const Text merged = vendrake::mergeCookies(sent, received);
  require(sent == merged, "sentCookies holds the merged text");
  require(received.view() == withoutBlanks(receivedBefore.view()),
          "receivedCookies holds its text without blanks");
  require(merged.view() == mergeModel(sentBefore.view(), receivedBefore.view()), "mergeCookies");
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
