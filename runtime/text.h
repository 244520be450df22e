#pragma once

// The program's values: Text (GBK bytes, never a byte 0), ByteArray (any
// bytes) and TextArray (Texts numbered from 1), with the operations on them
// and their exact edge behaviour, which every other layer relies on.
//
//   const Text line("id=42");
//   const int at = findText(line, Text("="), 1, false);  // 3
//   const Text value = textMid(line, at + 1, 10);        // "42"
//
// Positions count bytes from 1; a search that finds nothing yields -1; cuts
// beyond the end yield what exists. An empty and an "absent" value are the
// same thing here.
// Kept on purpose: positions and element numbers count from 1, and the
// callers' arithmetic on them is written that way.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "runtime/fatal_allocator.h"

namespace vendrake {

struct TextOperations;

class Text {
 public:
  Text() = default;
  // Takes the bytes up to, not including, the first byte 0.
  Text(const char* bytes) : Text(std::string_view(bytes == nullptr ? "" : bytes)) {}
  explicit Text(std::string_view bytes);
  // Takes over the storage of bytes, cut at its first byte 0: no copy of a
  // text that was built elsewhere.
  explicit Text(ByteString&& bytes);

  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  const char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // 0-based raw byte access; callers keep inside size().
  unsigned char byteAt(std::size_t index0) const {
    return static_cast<unsigned char>(bytes_[index0]);
  }

  // Amortised O(1) append, for routines that build one Text piece by piece.
  Text& operator+=(const Text& tail) {
    bytes_.append(tail.bytes_);
    return *this;
  }
  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }

  friend bool operator==(const Text& a, const Text& b) { return a.bytes_ == b.bytes_; }

  // Gives up the storage, leaving the Text empty: for routines that rework
  // a large text where it lies.
  ByteString release() && {
    ByteString bytes = std::move(bytes_);
    bytes_.clear();
    return bytes;
  }

 private:
  // A text converted from another code page: bytes with no byte 0 give none
  // (only U+0000 is written as one), so a megabyte reply is not searched for
  // one a second time.
  friend Text convertText(Text&& text, int fromCodePage, int toCodePage);
  // The operations on Texts, whose results are made of Text bytes and blanks
  // and so hold no byte 0 either.
  friend struct TextOperations;
  struct NoZeroInside {};
  Text(ByteString&& bytes, NoZeroInside) : bytes_(std::move(bytes)) {}

  ByteString bytes_;
};

class ByteArray {
 public:
  ByteArray() = default;
  explicit ByteArray(std::string_view bytes) : bytes_(bytes.data(), bytes.size()) {}
  // Takes over the storage of bytes built elsewhere (an rvalue ByteString only,
  // so that a string literal still means its view).
  template <std::same_as<ByteString> Bytes>
  explicit ByteArray(Bytes&& bytes) : bytes_(std::move(bytes)) {}

  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  const char* data() const { return bytes_.data(); }
  char* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void append(std::string_view bytes) { bytes_.append(bytes.data(), bytes.size()); }

  friend bool operator==(const ByteArray& a, const ByteArray& b) { return a.bytes_ == b.bytes_; }
  friend Text toText(ByteArray&& bytes);

 private:
  ByteString bytes_;
};

// Elements live in chunks of a fixed number of items, so an array never needs
// one large block: a block past the C library's mmap threshold comes from the
// kernel as fresh pages at every growth, and the page faults made a million
// items cost fifty times what a quarter million did. Chunks an array lets go
// of are kept (up to a bound) for the next array to fill.
class TextArray {
  using Chunk = FatalVector<Text>;

 public:
  static constexpr std::size_t kChunkItems = 1024;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Text;
    using difference_type = std::ptrdiff_t;
    using pointer = const Text*;
    using reference = const Text&;

    const_iterator() = default;
    const Text& operator*() const { return (*chunk_)[index_]; }
    const Text* operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++index_ == chunk_->size()) {
        ++chunk_;
        index_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    friend class TextArray;
    const_iterator(const Chunk* chunk, std::size_t index) : chunk_(chunk), index_(index) {}
    const Chunk* chunk_ = nullptr;
    std::size_t index_ = 0;
  };

  TextArray() = default;
  TextArray(const TextArray&) = default;
  TextArray(TextArray&&) noexcept = default;
  TextArray& operator=(const TextArray& other);
  TextArray& operator=(TextArray&& other) noexcept;
  ~TextArray();

  // Every chunk but the last is full, and none is empty.
  std::size_t size() const {
    return chunks_.empty() ? 0 : (chunks_.size() - 1) * kChunkItems + chunks_.back().size();
  }
  bool empty() const { return chunks_.empty(); }
  const_iterator begin() const { return {chunks_.data(), 0}; }
  const_iterator end() const { return {chunks_.data() + chunks_.size(), 0}; }

 private:
  friend void appendItem(TextArray& array, const Text& item);
  friend void clearArray(TextArray& array);
  friend Text& elementAt(TextArray& array, int index);
  friend const Text& elementAt(const TextArray& array, int index);
  Text& at0(std::size_t index0) { return chunks_[index0 / kChunkItems][index0 % kChunkItems]; }
  const Text& at0(std::size_t index0) const {
    return chunks_[index0 / kChunkItems][index0 % kChunkItems];
  }
  void release();
  FatalVector<Chunk> chunks_;
};

// --- measuring and cutting (plain bytes; a cut may split a double-byte character)
int textLength(const Text& text);
Text textLeft(const Text& text, int n);
Text textRight(const Text& text, int n);
Text textMid(const Text& text, int start, int n);
// The byte at the 1-based position as a signed byte; 0 outside the text.
int charCode(const Text& text, int position = 1);

// --- searching and rewriting (step by characters: a byte >= 128 leads a pair)
// 1-based position of sought from start (below 1 counts as 1), or -1.
int findText(const Text& text, const Text& sought, int start, bool ignoreCase);
// count < 0 means no limit; count 0 changes nothing.
Text replaceText(const Text& text, const Text& sought, const Text& replacement, int start,
                 int count, bool caseSensitive);
// Every quote placeholder "#引号" (five GBK bytes) replaced by one double
// quote: how callers write markers and patterns that hold double quotes.
Text expandQuotePlaceholders(const Text& text);
// maxCount not given: no limit; a negative maxCount counts as 0.
TextArray splitText(const Text& text, const Text& delimiter = Text(","),
                    std::optional<int> maxCount = std::nullopt);
Text trimText(const Text& text);
Text removeSpaces(const Text& text);
Text toUpper(const Text& text);

// --- joining and comparing
template <class... Parts>
requires(std::convertible_to<const Parts&, const Text&>&&...) Text
    concatText(const Parts&... parts) {
  Text joined;
  joined.reserve((static_cast<const Text&>(parts).size() + ... + 0));
  ((joined += static_cast<const Text&>(parts)), ...);
  return joined;
}
// -1, 0 or 1, comparing unsigned bytes; a prefix is smaller.
int compareText(const Text& a, const Text& b);

// --- conversions
Text toText(int value);
// 13 significant digits, no trailing zeros; scientific form ("1e+013") when
// the decimal exponent is below -4 or 13 and above.
Text toText(double value);
// The bytes up to the first byte 0.
Text toText(const ByteArray& bytes);
// The same, taking over the array's storage instead of copying it; the array
// is left empty.
Text toText(ByteArray&& bytes);
// Leading number after white space and full-width narrowing, 32-bit wrap-around.
std::int32_t toInteger(const Text& text);
std::uint8_t toByte(int value);
ByteArray toBytes(const Text& text);

// --- byte arrays
int bytesLength(const ByteArray& bytes);
ByteArray bytesMid(const ByteArray& bytes, int start, int n);
ByteArray blankBytes(int n);
Text blankText(int n);
template <class... Parts>
requires(std::same_as<Parts, ByteArray>&&...) ByteArray concatBytes(const Parts&... parts) {
  ByteArray joined;
  (joined.append(parts.view()), ...);
  return joined;
}
bool bytesEqual(const ByteArray& a, const ByteArray& b);

// --- arrays (elements numbered from 1; a bad index is fatal: below 1 code 4,
// above the size code 1)
int arraySize(const TextArray& array);
int arraySize(const ByteArray& array);
Text& elementAt(TextArray& array, int index);
const Text& elementAt(const TextArray& array, int index);
std::uint8_t& elementAt(ByteArray& array, int index);
std::uint8_t elementAt(const ByteArray& array, int index);
void appendItem(TextArray& array, const Text& item);
void clearArray(TextArray& array);

// --- numbers
// Remainder with the sign of x; a y of 0 is fatal.
double modulo(double x, double y);
template <class... Values>
requires(std::same_as<Values, std::int32_t>&&...) std::int32_t
    bitAnd(std::int32_t first, Values... rest) {
  return (first & ... & rest);
}
std::int32_t shiftLeft(std::int32_t value, int n);
std::int32_t shiftRight(std::int32_t value, int n);

}  // namespace vendrake
