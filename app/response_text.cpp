#include "app/response_text.h"

#include <bit>
#include <climits>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/fatal_allocator.h"

namespace vendrake {
namespace {

// In a fresh allocation of a few megabytes the page faults cost more than
// the conversion itself, so the converter writes into buffers each thread
// keeps between calls; only a buffer grown past this size is given back.
constexpr std::size_t kKeptBufferBytes = 32u << 20;

// Like every value, the buffers end the program when memory runs out.
using WideBuffer =
    std::basic_string<char16_t, std::char_traits<char16_t>, FatalAllocator<char16_t>>;

WideBuffer& wideBuffer() {
  thread_local WideBuffer buffer;
  return buffer;
}

ByteString& narrowBuffer() {
  thread_local ByteString buffer;
  return buffer;
}

template <class String>
void trim(String& buffer) {
  if (buffer.capacity() * sizeof(typename String::value_type) > kKeptBufferBytes) {
    String().swap(buffer);
  }
}

// Count, then convert into the zero-filled wide buffer: n units with the
// zero unit, or none when the converter fails (as it does on the empty text).
std::u16string_view decodeIntoBuffer(const Text& text, int codePage) {
  // The empty text is the absent one; handing the converter the empty string
  // would count a lone zero unit instead.
  const char* bytes = text.empty() ? nullptr : text.data();
  const int units = multiByteToWideChar(codePage, bytes, -1, nullptr, 0);
  if (units <= 0) return {};
  WideBuffer& buffer = wideBuffer();
  buffer.assign(static_cast<std::size_t>(units), u'\0');
  multiByteToWideChar(codePage, bytes, -1, buffer.data(), units);
  return buffer;
}

// Count, then convert length units (-1: up to and including the first zero
// unit) into the zero-filled narrow buffer; the Text ends at its first zero.
Text encodeFromBuffer(const char16_t* units, int length, int codePage) {
  const int size = wideCharToMultiByte(codePage, units, length, nullptr, 0);
  if (size <= 0) return Text();
  ByteString& buffer = narrowBuffer();
  buffer.assign(static_cast<std::size_t>(size), '\0');
  wideCharToMultiByte(codePage, units, length, buffer.data(), size);
  Text text(std::string_view(buffer.data(), buffer.size()));
  trim(buffer);
  return text;
}

}  // namespace

ByteArray decodeToWide(const Text& text, int codePage) {
  std::u16string_view units = decodeIntoBuffer(text, codePage);
  // A wide text counts its bytes in 32 bits like every ByteArray.
  if (units.size() > INT_MAX / 2) units = {};
  if constexpr (std::endian::native == std::endian::big) {
    for (char16_t& unit : wideBuffer()) unit = static_cast<char16_t>(unit << 8 | unit >> 8);
  }
  ByteArray wide(std::string_view(reinterpret_cast<const char*>(units.data()), 2 * units.size()));
  trim(wideBuffer());
  return wide;
}

Text encodeFromWide(const ByteArray& wide, int codePage) {
  // The units, low byte first, up to the first zero unit; a wide text that
  // lacks its zero unit ends at its last whole unit instead of sending the
  // converter past the array.
  const std::size_t available = wide.size() / 2;
  const auto* bytes = reinterpret_cast<const unsigned char*>(wide.data());
  WideBuffer& units = wideBuffer();
  units.clear();
  units.reserve(available + 1);
  for (std::size_t i = 0; i < available; ++i) {
    const auto unit = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  Text text;
  if (!units.empty()) {
    units.push_back(u'\0');
    text = encodeFromBuffer(units.data(), -1, codePage);
  }
  trim(units);
  return text;
}

Text utf8ToLocal(const Text& text) {
  // The same text as encodeFromWide(decodeToWide(text), 936), made in one
  // pass straight into the result: a reply of megabytes is neither held as
  // UTF-16 nor copied once more.
  return Text(convertBetween(text.view(), kUtf8CodePage, kGbkCodePage));
}

Text utf8ToLocal(Text&& text) {
  return Text(convertBetween(std::move(text).release(), kUtf8CodePage, kGbkCodePage));
}

}  // namespace vendrake
