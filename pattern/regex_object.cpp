#include "pattern/regex_object.h"

#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pattern/gbk_scan.h"
#include "pattern/literal_chain.h"
#include "pattern/pcre2_runner.h"
#include "runtime/ascii.h"
#include "runtime/codepage.h"
#include "runtime/fatal_allocator.h"

// The object's own rules: options, the subject kept as it came, matches and
// groups by 1-based numbers, positions found by searching the GBK subject, and
// replace. How matches are found lives beside it: the literal-chain scan
// (literal_chain.h), its form on GBK bytes (gbk_scan.h) and the PCRE2 runner
// (pcre2_runner.h).

namespace vendrake {
namespace regex_detail {
namespace {

int clampToInt(std::size_t value) {
  return value > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

std::u16string_view slice(std::u16string_view units, std::size_t start, std::size_t end) {
  return units.substr(start, end - start);
}

}  // namespace

// The regular-expression object with its options, as the last create() set it.
struct RegExp {
  bool ignoreCase = true;
  bool global = true;
  // As create() set it, after quote expansion.
  std::u16string pattern;
  // The pattern as the engine compiles it; its code is null when the pattern
  // is not valid, and every run on it then fails.
  std::optional<CompiledPattern> compiled;
  // Set when the pattern is a literal chain; the code then matches only at
  // the start it is given.
  std::optional<LiteralChain> chain;
  // Set when the chain's literals are all ASCII: the run then looks at the
  // subject's GBK bytes, and makes the UTF-16 form only when they do not
  // decode one unit a character.
  std::optional<ByteChain> byteChain;
};

// The subject of a run: its UTF-16 form, or its GBK bytes when the matches
// were found on those; the other form is made once, only when an operation
// asks for it.
struct Subject {
  explicit Subject(std::u16string text) : onBytes(false), units_(std::move(text)) {}
  // bytes decode one unit a character, each back to the same bytes.
  explicit Subject(Text bytes) : onBytes(true), bytes_(std::move(bytes)) {}

  const std::u16string& units() const {
    if (onBytes) std::call_once(otherOnce_, [this] { units_ = wideFromText(bytes_); });
    return units_;
  }

  // The subject in GBK: what a position is searched in. Made from the units
  // only when asked: a reply of megabytes is not converted for every match.
  const Text& text() const {
    if (!onBytes) std::call_once(otherOnce_, [this] { bytes_ = textFromWide(units_); });
    return bytes_;
  }

  const bool onBytes;

 private:
  mutable std::once_flag otherOnce_;
  mutable std::u16string units_;
  mutable Text bytes_;
};

// Matches as offsets into the subject they were found in: for each match
// the start and end of the whole match and of every group, in UTF-16 units,
// kUnsetOffset for a group that took no part; on a subject kept as bytes, the
// same offsets in bytes beside them. Texts are made on demand.
struct MatchCollection {
  std::shared_ptr<const Subject> subject;
  std::uint32_t groupCount = 0;
  FatalVector<std::size_t> offsets;
  FatalVector<std::size_t> byteOffsets;
  RegexRunCost cost;

  std::size_t stride() const { return 2 * (static_cast<std::size_t>(groupCount) + 1); }
  std::size_t count() const { return offsets.size() / stride(); }
  const std::size_t* match(std::size_t index) const { return offsets.data() + index * stride(); }
  // The text of group (0: the whole match) of match index; empty for an
  // unset group. Bytes that decode one unit a character and come back the
  // same are their own GBK text.
  Text text(std::size_t index, std::size_t group) const {
    const std::size_t at = index * stride() + 2 * group;
    const std::size_t start = offsets[at];
    const std::size_t end = offsets[at + 1];
    if (start == kUnsetOffset || end == kUnsetOffset || end <= start) return Text();
    if (subject->onBytes) {
      const std::string_view bytes = subject->text().view();
      // Matches are mostly read in order, and on a large subject the next
      // one's group lies far beyond what the cache still holds: ask for it now.
      const std::size_t ahead = at + stride();
      if (ahead < byteOffsets.size() && byteOffsets[ahead] != kUnsetOffset) {
        __builtin_prefetch(bytes.data() + byteOffsets[ahead]);
      }
      return Text(bytes.substr(byteOffsets[at], byteOffsets[at + 1] - byteOffsets[at]));
    }
    return textFromWide(slice(subject->units(), start, end));
  }
};

namespace {

// Appends replacement for one match, with its "$" references resolved.
void appendReplacement(WideString& out, std::u16string_view replacement,
                       std::u16string_view subject, const std::size_t* match,
                       std::uint32_t groupCount) {
  auto appendGroup = [&](std::size_t group) {
    const std::size_t start = match[2 * group];
    const std::size_t end = match[2 * group + 1];
    if (start != kUnsetOffset && end != kUnsetOffset && end > start) {
      out.append(slice(subject, start, end));
    }
  };
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char16_t unit = replacement[i];
    if (unit != u'$' || i + 1 == replacement.size()) {
      out.push_back(unit);
      continue;
    }
    const char16_t next = replacement[i + 1];
    if (next == u'$') {
      out.push_back(u'$');
      ++i;
    } else if (next == u'&') {
      appendGroup(0);
      ++i;
    } else if (next == u'`') {
      out.append(slice(subject, 0, match[0]));
      ++i;
    } else if (next == u'\'') {
      out.append(slice(subject, match[1], subject.size()));
      ++i;
    } else if (isAsciiDigit(next)) {
      // Two digits when they name an existing group, else one digit.
      const std::size_t one = next - u'0';
      const std::size_t two = i + 2 < replacement.size() && isAsciiDigit(replacement[i + 2])
                                  ? one * 10 + (replacement[i + 2] - u'0')
                                  : 0;
      if (two >= 1 && two <= groupCount) {
        appendGroup(two);
        i += 2;
      } else if (one >= 1 && one <= groupCount) {
        appendGroup(one);
        ++i;
      } else {
        out.push_back(u'$');
      }
    } else {
      out.push_back(u'$');
    }
  }
}

}  // namespace
}  // namespace regex_detail

using regex_detail::MatchCollection;
using regex_detail::RegExp;
using regex_detail::Subject;

RegexObject::RegexObject() = default;

RegexObject::RegexObject(const RegexObject& other)
    : regExp_(other.regExp_), matches_(other.matches_), subject_(other.subject_) {}

RegexObject& RegexObject::operator=(const RegexObject& other) {
  regExp_ = other.regExp_;
  matches_ = other.matches_;
  subject_ = other.subject_;
  return *this;
}

RegexObject::~RegexObject() = default;

bool RegexObject::create(const Text& pattern, const Text& subject, bool caseSensitive,
                         bool multiline, bool global, bool expandQuotes) {
  return run(pattern, subject, nullptr, caseSensitive, multiline, global, expandQuotes);
}

bool RegexObject::create(const Text& pattern, Text&& subject, bool caseSensitive, bool multiline,
                         bool global, bool expandQuotes) {
  return run(pattern, subject, &subject, caseSensitive, multiline, global, expandQuotes);
}

bool RegexObject::run(const Text& pattern, const Text& subject, Text* owned, bool caseSensitive,
                      bool multiline, bool global, bool expandQuotes) {
  regExp_.reset();
  matches_.reset();

  auto regExp = std::make_shared<RegExp>();
  regExp->ignoreCase = !caseSensitive;
  regExp->global = global;
  if (expandQuotes) {
    regExp->pattern = wideFromText(expandQuotePlaceholders(pattern));
  } else {
    regExp->pattern = wideFromText(pattern);
  }

  // Every brace that starts no count is escaped first, so that the chain
  // scan and the engine read the pattern alike whichever PCRE2 compiles it.
  const WideString escaped = regex_detail::escapeLiteralBraces(regExp->pattern);
  regExp->chain = regex_detail::literalChain(escaped, regExp->ignoreCase);
  regExp->compiled.emplace(escaped, regExp->ignoreCase, multiline, regExp->chain.has_value());
  const bool valid = regExp->compiled->code != nullptr;
  if (valid && regExp->chain) {
    auto byteChain = regex_detail::byteChain(*regExp->chain);
    if (byteChain && regExp->chain->groupCount() == regExp->compiled->groupCount) {
      regExp->byteChain = std::move(byteChain);
    }
  }
  regExp_ = regExp;

  auto matches = std::make_shared<MatchCollection>();
  matches->groupCount = valid ? regExp->compiled->groupCount : 0;
  bool found = false;
  if (regExp->byteChain) {
    // The subject is kept as it came; an rvalue gives up its storage to it.
    auto kept = std::make_shared<const Subject>(owned != nullptr ? std::move(*owned)
                                                                 : Text(subject.view()));
    found = regex_detail::findByteChainMatches(*regExp->byteChain, global, kept->text().view(),
                                               matches->offsets, matches->byteOffsets,
                                               matches->stride());
    if (found) {
      subject_ = std::move(kept);
    } else {
      matches->offsets.clear();
      matches->byteOffsets.clear();
      subject_ = std::make_shared<const Subject>(wideFromText(kept->text()));
    }
  } else {
    subject_ = std::make_shared<const Subject>(wideFromText(subject));
  }
  if (!valid) return false;

  matches->subject = subject_;
  if (!found) {
    const std::u16string& units = subject_->units();
    matches->offsets =
        regExp->chain ? regex_detail::findChainMatches(*regExp->compiled, *regExp->chain, global,
                                                       units, matches->cost)
                      : regex_detail::findMatches(*regExp->compiled, global, units, matches->cost);
  }
  matches_ = std::move(matches);
  return true;
}

Text RegexObject::pattern() const {
  return regExp_ == nullptr ? Text() : textFromWide(regExp_->pattern);
}

Text RegexObject::replace(const Text& replacement) const {
  if (matches_ == nullptr) return Text();
  const std::u16string& subject = matches_->subject->units();
  const std::u16string with = wideFromText(replacement);
  WideString out;
  out.reserve(subject.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < matches_->count(); ++i) {
    const std::size_t* match = matches_->match(i);
    out.append(regex_detail::slice(subject, copied, match[0]));
    regex_detail::appendReplacement(out, with, subject, match, matches_->groupCount);
    copied = match[1];
  }
  out.append(regex_detail::slice(subject, copied, subject.size()));
  return textFromWide(out);
}

int RegexObject::matchCount() const {
  return matches_ == nullptr ? 0 : regex_detail::clampToInt(matches_->count());
}

RegexRunCost RegexObject::lastRunCost() const {
  return matches_ == nullptr ? RegexRunCost() : matches_->cost;
}

int RegexObject::subMatchCount() const {
  return matches_ == nullptr || matches_->count() == 0 ? 0 : static_cast<int>(matches_->groupCount);
}

Text RegexObject::matchText(int matchNumber, int* position) const {
  return matchPart(matchNumber, 0, position);
}

Text RegexObject::subMatchText(int matchNumber, int subMatchNumber, int* position) const {
  return matchPart(matchNumber, subMatchNumber >= 1 ? subMatchNumber : -1, position);
}

Text RegexObject::matchPart(int matchNumber, int group, int* position) const {
  Text found;
  int firstIndex = 0;
  const std::int64_t index = static_cast<std::int64_t>(matchNumber) - 1;
  if (matches_ != nullptr && index >= 0 && static_cast<std::size_t>(index) < matches_->count()) {
    const std::size_t* match = matches_->match(static_cast<std::size_t>(index));
    firstIndex = regex_detail::clampToInt(match[0]);
    if (group >= 0 && static_cast<std::uint32_t>(group) <= matches_->groupCount) {
      found = matches_->text(static_cast<std::size_t>(index), static_cast<std::size_t>(group));
    }
  }
  if (position != nullptr) searchPosition(found, firstIndex, position);
  return found;
}

long long RegexObject::matchStart(int matchNumber) const {
  const std::int64_t index = static_cast<std::int64_t>(matchNumber) - 1;
  if (matches_ == nullptr || index < 0 || static_cast<std::size_t>(index) >= matches_->count()) {
    return -1;
  }
  return static_cast<long long>(matches_->match(static_cast<std::size_t>(index))[0]);
}

void RegexObject::searchPosition(const Text& found, int firstIndex, int* position) const {
  static const Text integerZero("0");
  const Text& subject = subject_ == nullptr ? integerZero : subject_->text();
  // The case rule is the reverse of the pattern's, and there is no rule at all
  // (an exact search) before the first create().
  const bool ignoreCase = regExp_ != nullptr && !regExp_->ignoreCase;
  *position = findText(subject, found, firstIndex, ignoreCase) - 1;
}

}  // namespace vendrake
