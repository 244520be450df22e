#include "runtime/text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "runtime/ascii.h"
#include "runtime/codepage.h"
#include "runtime/fatal_error.h"

namespace vendrake {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

unsigned char byteOf(std::string_view bytes, std::size_t index0) {
  return static_cast<unsigned char>(bytes[index0]);
}

bool isLeadByte(unsigned char byte) { return byte >= 0x80; }

bool hasLetter(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), isAsciiAlpha<char>);
}

// Sizes beyond the 32-bit count cannot arise from a Text the operations build;
// clamping keeps a huge value from turning into a negative length.
int clampToInt(std::size_t size) {
  return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// First occurrence of sought at or after pos, ignoring character boundaries.
std::size_t findRaw(std::string_view text, std::size_t pos, std::string_view sought,
                    bool ignoreCase) {
  const std::size_t m = sought.size();
  if (pos > text.size() || text.size() - pos < m) return npos;
  if (!ignoreCase || !hasLetter(sought)) {
    // memmem skips ahead far faster than a byte loop, which matters on big replies.
    const void* hit = memmem(text.data() + pos, text.size() - pos, sought.data(), m);
    return hit == nullptr ? npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
  }
  const unsigned char first = toAsciiLower(byteOf(sought, 0));
  const std::size_t last = text.size() - m;
  for (std::size_t i = pos; i <= last; ++i) {
    if (toAsciiLower(byteOf(text, i)) != first) continue;
    std::size_t k = 1;
    while (k < m && toAsciiLower(byteOf(text, i + k)) == toAsciiLower(byteOf(sought, k))) ++k;
    if (k == m) return i;
  }
  return npos;
}

// Walks character starts forward: a byte of 128 or above takes its follower
// with it. A lone lead byte at the end steps past the end of the text.
class CharacterBoundaries {
 public:
  CharacterBoundaries(std::string_view text, std::size_t start) : text_(text), next_(start) {}

  // Restarts the walk at a position known to begin a character.
  void restartAt(std::size_t start) { next_ = start; }

  // The first character start at or after target.
  std::size_t advanceTo(std::size_t target) {
    while (next_ < target) next_ += isLeadByte(byteOf(text_, next_)) ? 2 : 1;
    return next_;
  }

 private:
  std::string_view text_;
  std::size_t next_;
};

// First occurrence of sought that begins on a character start, counting
// characters from the boundary the walk is at; npos when there is none.
std::size_t findAtBoundary(std::string_view text, std::size_t pos, std::string_view sought,
                           bool ignoreCase, CharacterBoundaries& boundaries) {
  for (;;) {
    const std::size_t candidate = findRaw(text, pos, sought, ignoreCase);
    if (candidate == npos) return npos;
    const std::size_t start = boundaries.advanceTo(candidate);
    if (start == candidate) return candidate;
    // The candidate is the second byte of a pair; go on from the next character.
    pos = start;
  }
}

bool isAsciiSpace(unsigned char byte) { return byte == ' '; }

bool isFullWidthSpaceAt(std::string_view text, std::size_t i) {
  return i + 1 < text.size() && byteOf(text, i) == 0xA1 && byteOf(text, i + 1) == 0xA1;
}

Text textOf(std::string_view bytes) { return Text(bytes); }

}  // namespace

struct TextOperations {
  static Text adopt(ByteString&& bytes) { return Text(std::move(bytes), Text::NoZeroInside{}); }
};

namespace {

// A result built here becomes the Text without a copy, and without a search
// for a byte 0: it is made of the bytes of Texts and of blanks only.
Text textOf(ByteString&& bytes) { return TextOperations::adopt(std::move(bytes)); }

void appendBytes(ByteString& out, std::string_view bytes) {
  out.append(bytes.data(), bytes.size());
}

}  // namespace

Text::Text(std::string_view bytes) {
  if (bytes.empty()) return;  // memchr must not see the null data of an empty view
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  const std::size_t n =
      zero == nullptr ? bytes.size()
                      : static_cast<std::size_t>(static_cast<const char*>(zero) - bytes.data());
  bytes_.assign(bytes.data(), n);
}

Text::Text(ByteString&& bytes) : bytes_(std::move(bytes)) {
  if (bytes_.empty()) return;
  const void* zero = std::memchr(bytes_.data(), 0, bytes_.size());
  if (zero != nullptr) {
    bytes_.resize(static_cast<std::size_t>(static_cast<const char*>(zero) - bytes_.data()));
  }
}

int textLength(const Text& text) { return clampToInt(text.size()); }

Text textLeft(const Text& text, int n) {
  if (n <= 0) return Text();
  return textOf(text.view().substr(0, static_cast<std::size_t>(n)));
}

Text textRight(const Text& text, int n) {
  if (n <= 0) return Text();
  const std::size_t keep = std::min(static_cast<std::size_t>(n), text.size());
  return textOf(text.view().substr(text.size() - keep));
}

Text textMid(const Text& text, int start, int n) {
  if (start < 1 || n <= 0 || static_cast<std::size_t>(start) > text.size()) return Text();
  return textOf(
      text.view().substr(static_cast<std::size_t>(start) - 1, static_cast<std::size_t>(n)));
}

int charCode(const Text& text, int position) {
  if (position < 1 || static_cast<std::size_t>(position) > text.size()) return 0;
  return static_cast<signed char>(text.byteAt(static_cast<std::size_t>(position) - 1));
}

int findText(const Text& text, const Text& sought, int start, bool ignoreCase) {
  const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
  if (from >= text.size()) return -1;
  if (sought.empty()) return 1;
  CharacterBoundaries boundaries(text.view(), from);
  const std::size_t hit = findAtBoundary(text.view(), from, sought.view(), ignoreCase, boundaries);
  return hit == npos ? -1 : clampToInt(hit + 1);
}

Text replaceText(const Text& text, const Text& sought, const Text& replacement, int start,
                 int count, bool caseSensitive) {
  const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
  if (text.empty() || sought.empty() || from >= text.size() || count == 0) return text;

  const std::string_view bytes = text.view();
  const std::size_t m = sought.size();
  ByteString result;
  result.reserve(bytes.size());
  appendBytes(result, bytes.substr(0, from));
  CharacterBoundaries boundaries(bytes, from);
  std::size_t pos = from;
  int replaced = 0;
  for (;;) {
    const std::size_t hit = findAtBoundary(bytes, pos, sought.view(), !caseSensitive, boundaries);
    if (hit == npos) break;
    appendBytes(result, bytes.substr(pos, hit - pos));
    appendBytes(result, replacement.view());
    pos = hit + m;
    boundaries.restartAt(pos);
    if (count > 0 && ++replaced == count) {
      appendBytes(result, bytes.substr(pos));
      return textOf(std::move(result));
    }
  }
  std::size_t end = bytes.size();
  // Stepping over a lone lead byte at the end would take a follower that is
  // not there, so that byte is dropped; only a one-byte sought text gets there.
  if (m == 1 && end > pos && isLeadByte(byteOf(bytes, end - 1)) &&
      boundaries.advanceTo(end - 1) == end - 1) {
    --end;
  }
  appendBytes(result, bytes.substr(pos, end - pos));
  return textOf(std::move(result));
}

Text expandQuotePlaceholders(const Text& text) {
  static const Text placeholder = gbk("#引号");
  static const Text quote("\"");
  return replaceText(text, placeholder, quote, 1, -1, true);
}

TextArray splitText(const Text& text, const Text& delimiter, std::optional<int> maxCount) {
  TextArray pieces;
  const std::size_t limit =
      maxCount.has_value() ? static_cast<std::size_t>(std::max(*maxCount, 0)) : npos;
  if (text.empty() || limit == 0) return pieces;
  if (delimiter.empty()) {
    appendItem(pieces, text);
    return pieces;
  }
  const std::string_view bytes = text.view();
  CharacterBoundaries boundaries(bytes, 0);
  std::size_t pieceStart = 0;
  for (;;) {
    const std::size_t hit = findAtBoundary(bytes, pieceStart, delimiter.view(), false, boundaries);
    if (hit == npos) break;
    appendItem(pieces, textOf(bytes.substr(pieceStart, hit - pieceStart)));
    pieceStart = hit + delimiter.size();
    boundaries.restartAt(pieceStart);
    if (pieces.size() == limit) return pieces;
  }
  if (pieceStart < bytes.size()) appendItem(pieces, textOf(bytes.substr(pieceStart)));
  return pieces;
}

Text trimText(const Text& text) {
  const std::string_view bytes = text.view();
  const std::size_t n = bytes.size();
  std::size_t begin = 0;
  for (;;) {
    if (begin < n && isAsciiSpace(byteOf(bytes, begin))) {
      ++begin;
    } else if (isFullWidthSpaceAt(bytes, begin)) {
      begin += 2;
    } else {
      break;
    }
  }
  // Only a forward walk knows where characters start, so the trailing run of
  // blanks is found on the way through.
  std::size_t end = n;
  std::size_t runStart = npos;
  for (std::size_t i = begin; i < n;) {
    const unsigned char byte = byteOf(bytes, i);
    if (isLeadByte(byte) && i + 1 == n) {
      end = i;
      runStart = npos;
      break;
    }
    const bool blank = isAsciiSpace(byte) || isFullWidthSpaceAt(bytes, i);
    if (!blank) {
      runStart = npos;
    } else if (runStart == npos) {
      runStart = i;
    }
    i += isLeadByte(byte) ? 2 : 1;
  }
  if (runStart != npos) end = runStart;
  return textOf(bytes.substr(begin, end - begin));
}

Text removeSpaces(const Text& text) {
  const std::string_view bytes = text.view();
  const std::size_t n = bytes.size();
  ByteString result;
  result.reserve(n);
  for (std::size_t i = 0; i < n;) {
    const unsigned char byte = byteOf(bytes, i);
    if (!isLeadByte(byte)) {
      if (!isAsciiSpace(byte)) result.push_back(static_cast<char>(byte));
      ++i;
    } else if (i + 1 == n) {
      break;  // a lone lead byte at the end is left out
    } else {
      if (!isFullWidthSpaceAt(bytes, i)) appendBytes(result, bytes.substr(i, 2));
      i += 2;
    }
  }
  return textOf(std::move(result));
}

Text toUpper(const Text& text) {
  const std::string_view bytes = text.view();
  ByteString upper(bytes.data(), bytes.size());
  for (std::size_t i = 0; i < upper.size();) {
    const unsigned char byte = static_cast<unsigned char>(upper[i]);
    if (isLeadByte(byte)) {
      i += 2;
      continue;
    }
    upper[i] = toAsciiUpper(upper[i]);
    ++i;
  }
  return textOf(std::move(upper));
}

int compareText(const Text& a, const Text& b) {
  const std::size_t common = std::min(a.size(), b.size());
  const int bytes = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (bytes != 0) return bytes < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

Text toText(int value) {
  char digits[16];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  return textOf(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

Text toText(double value) {
  if (std::isnan(value)) return Text("nan");
  if (std::isinf(value)) return Text(value < 0 ? "-inf" : "inf");
  if (value == 0) return Text("0");  // also for -0.0, which has no sign to show
  // to_chars, unlike printf, ignores the locale the window toolkit installs.
  char digits[48];
  const auto written =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 13);
  std::string_view plain(digits, static_cast<std::size_t>(written.ptr - digits));
  const std::size_t e = plain.find('e');
  if (e == std::string_view::npos) return textOf(plain);
  // The exponent keeps at least three digits: "1e+013", "1e-005".
  const std::string_view mantissaAndSign = plain.substr(0, e + 2);
  const std::string_view exponent = plain.substr(e + 2);
  char padded[sizeof digits + 2];
  char* out = std::copy(mantissaAndSign.begin(), mantissaAndSign.end(), padded);
  for (std::size_t width = exponent.size(); width < 3; ++width) *out++ = '0';
  out = std::copy(exponent.begin(), exponent.end(), out);
  return textOf(std::string_view(padded, static_cast<std::size_t>(out - padded)));
}

Text toText(const ByteArray& bytes) { return textOf(bytes.view()); }

Text toText(ByteArray&& bytes) {
  Text text(std::move(bytes.bytes_));
  bytes.bytes_.clear();
  return text;
}

std::int32_t toInteger(const Text& text) {
  const std::string_view bytes = text.view();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // The next byte after full-width narrowing; -1 where the number must end: the
  // end of the text, a lone lead byte, or a double-byte character that stays
  // double-byte (its lead byte is neither white space, sign nor digit).
  auto next = [&]() -> int {
    if (i >= n) return -1;
    const unsigned char byte = byteOf(bytes, i);
    if (!isLeadByte(byte)) {
      ++i;
      return byte;
    }
    if (i + 1 == n) return -1;
    const unsigned char follower = byteOf(bytes, i + 1);
    i += 2;
    if (byte == 0xA3 && follower >= 0xA1 && follower <= 0xFE) return follower - 0x80;
    if (byte == 0xA1 && follower == 0xA1) return ' ';
    if (byte == 0xA1 && follower == 0xAB) return '~';
    if (byte == 0xA1 && (follower == 0xEE || follower == 0xEF)) return '*';
    return -1;
  };
  int c = next();
  while (c == ' ' || (c >= '\t' && c <= '\r')) c = next();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = next();
  }
  std::uint32_t value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(c - '0');
    c = next();
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

std::uint8_t toByte(int value) { return static_cast<std::uint8_t>(value); }

ByteArray toBytes(const Text& text) { return ByteArray(text.view()); }

int bytesLength(const ByteArray& bytes) { return clampToInt(bytes.size()); }

ByteArray bytesMid(const ByteArray& bytes, int start, int n) {
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  const std::int64_t offset = std::clamp<std::int64_t>(std::int64_t{start} - 1, 0, size);
  const std::int64_t length = std::clamp<std::int64_t>(n, 0, size - offset);
  return ByteArray(
      bytes.view().substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
}

ByteArray blankBytes(int n) {
  if (n <= 0) return ByteArray();
  return ByteArray(ByteString(static_cast<std::size_t>(n), '\0'));
}

Text blankText(int n) {
  if (n <= 0) return Text();
  return textOf(ByteString(static_cast<std::size_t>(n), ' '));
}

bool bytesEqual(const ByteArray& a, const ByteArray& b) { return a.view() == b.view(); }

int arraySize(const TextArray& array) { return clampToInt(array.size()); }

int arraySize(const ByteArray& array) { return clampToInt(array.size()); }

namespace {

// Ends the program unless index numbers an element of an array of size
// elements; below 1 is tested first, so index 0 of an empty array is code 4.
void checkIndex(int index, std::size_t size) {
  if (index < 1) {
    static const Text belowOne = gbk("数组成员引用下标必须大于等于1");
    reportFatalError(indexBelowOne, belowOne);
  }
  if (static_cast<std::size_t>(index) > size) {
    static const Text outOfRange = gbk("数组成员引用下标超出定义范围");
    reportFatalError(indexOutOfRange, outOfRange);
  }
}

}  // namespace

Text& elementAt(TextArray& array, int index) {
  checkIndex(index, array.size());
  return array.at0(static_cast<std::size_t>(index) - 1);
}

const Text& elementAt(const TextArray& array, int index) {
  checkIndex(index, array.size());
  return array.at0(static_cast<std::size_t>(index) - 1);
}

std::uint8_t& elementAt(ByteArray& array, int index) {
  checkIndex(index, array.size());
  return reinterpret_cast<std::uint8_t*>(array.data())[index - 1];
}

std::uint8_t elementAt(const ByteArray& array, int index) {
  checkIndex(index, array.size());
  return static_cast<std::uint8_t>(array.data()[index - 1]);
}

namespace {

// Emptied chunks, their storage kept, shared by every thread's arrays. The
// C library would hand a freed megabyte back to the kernel and the next array
// would fault it in again page by page; a million items' worth stays here.
class ChunkPool {
 public:
  static constexpr std::size_t kKeptChunks = 1024;

  ChunkPool() { free_.reserve(kKeptChunks); }

  FatalVector<Text> take() {
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        FatalVector<Text> chunk = std::move(free_.back());
        free_.pop_back();
        return chunk;
      }
    }
    // Grows as a vector does up to its kChunkItems: a short array never holds
    // a chunk's worth of memory of its own.
    return {};
  }

  // chunks are left empty.
  void give(FatalVector<FatalVector<Text>>& chunks) {
    for (FatalVector<Text>& chunk : chunks) chunk.clear();
    const std::lock_guard lock(mutex_);
    for (FatalVector<Text>& chunk : chunks) {
      if (free_.size() == kKeptChunks) break;
      // A copied array's chunks hold only what they were copied with.
      if (chunk.capacity() >= TextArray::kChunkItems) free_.push_back(std::move(chunk));
    }
  }

 private:
  std::mutex mutex_;
  FatalVector<FatalVector<Text>> free_;
};

// Never destroyed: arrays in static storage may let go of their chunks after
// a pool of static storage would be gone.
ChunkPool& chunkPool() {
  static ChunkPool* const pool = new ChunkPool;
  return *pool;
}

}  // namespace

void TextArray::release() {
  chunkPool().give(chunks_);
  chunks_.clear();
}

TextArray::~TextArray() { release(); }

TextArray& TextArray::operator=(const TextArray& other) {
  if (this != &other) {
    TextArray copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TextArray& TextArray::operator=(TextArray&& other) noexcept {
  if (this != &other) {
    release();
    chunks_ = std::move(other.chunks_);
    other.chunks_.clear();
  }
  return *this;
}

void appendItem(TextArray& array, const Text& item) {
  // Chunks move without moving their items, so an item of this very array
  // stays where it is while a chunk is added.
  if (array.chunks_.empty() || array.chunks_.back().size() == TextArray::kChunkItems) {
    array.chunks_.push_back(chunkPool().take());
  }
  array.chunks_.back().push_back(item);
}

void clearArray(TextArray& array) { array.release(); }

double modulo(double x, double y) {
  if (y == 0) {
    static const Text byZero = gbk("不能求余数于零");
    reportFatalError(noCode, byZero);
  }
  return std::fmod(x, y);
}

// Counts are taken modulo 32 as the low five bits, also for negative counts,
// and the shifts run on unsigned values so no count or value is undefined.
std::int32_t shiftLeft(std::int32_t value, int n) {
  const unsigned count = static_cast<unsigned>(n) & 31u;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << count);
}

std::int32_t shiftRight(std::int32_t value, int n) {
  const unsigned count = static_cast<unsigned>(n) & 31u;
  const std::uint32_t bits = static_cast<std::uint32_t>(value) >> count;
  // Copy the sign bit into the vacated high bits.
  const std::uint32_t fill = (value < 0 && count != 0) ? ~(~std::uint32_t{0} >> count) : 0u;
  return static_cast<std::int32_t>(bits | fill);
}

}  // namespace vendrake
