#include "app/response_text.h"

#include <bit>
#include <climits>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/fatal_allocator.h"

namespace vendrake {
namespace {

// Like every value, the UTF-16 text ends the program when memory runs out.
using WideBuffer =
    std::basic_string<char16_t, std::char_traits<char16_t>, FatalAllocator<char16_t>>;

// Count, then convert into a zero-filled buffer: n units with the zero unit,
// or none when the converter fails (as it does on the empty text).
WideBuffer decode(const Text& text, int codePage) {
  // The empty text is the absent one; handing the converter the empty string
  // would count a lone zero unit instead.
  const char* bytes = text.empty() ? nullptr : text.data();
  const int units = multiByteToWideChar(codePage, bytes, -1, nullptr, 0);
  if (units <= 0) return {};
  WideBuffer buffer(static_cast<std::size_t>(units), u'\0');
  multiByteToWideChar(codePage, bytes, -1, buffer.data(), units);
  return buffer;
}

// Count, then convert units up to and including their first zero unit into a
// zero-filled buffer; the Text ends at its first zero.
Text encode(const char16_t* units, int codePage) {
  const int size = wideCharToMultiByte(codePage, units, -1, nullptr, 0);
  if (size <= 0) return Text();
  ByteString buffer(static_cast<std::size_t>(size), '\0');
  wideCharToMultiByte(codePage, units, -1, buffer.data(), size);
  return Text(std::move(buffer));
}

}  // namespace

ByteArray decodeToWide(const Text& text, int codePage) {
  WideBuffer units = decode(text, codePage);
  // A wide text counts its bytes in 32 bits like every ByteArray.
  if (units.size() > INT_MAX / 2) units.clear();
  if constexpr (std::endian::native == std::endian::big) {
    for (char16_t& unit : units) unit = static_cast<char16_t>(unit << 8 | unit >> 8);
  }
  return ByteArray(std::string_view(reinterpret_cast<const char*>(units.data()), 2 * units.size()));
}

Text encodeFromWide(const ByteArray& wide, int codePage) {
  // The units, low byte first, up to the first zero unit; a wide text that
  // lacks its zero unit ends at its last whole unit instead of sending the
  // converter past the array.
  const std::size_t available = wide.size() / 2;
  const auto* bytes = reinterpret_cast<const unsigned char*>(wide.data());
  WideBuffer units;
  units.reserve(available + 1);
  for (std::size_t i = 0; i < available; ++i) {
    const auto unit = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  if (units.empty()) return Text();
  units.push_back(u'\0');
  return encode(units.data(), codePage);
}

Text utf8ToLocal(const Text& text) {
  // The same text as encodeFromWide(decodeToWide(text), 936), made in one
  // pass: a reply of megabytes is never held as UTF-16.
  return convertText(Text(text), kUtf8CodePage, kGbkCodePage);
}

Text utf8ToLocal(Text&& text) { return convertText(std::move(text), kUtf8CodePage, kGbkCodePage); }

}  // namespace vendrake
