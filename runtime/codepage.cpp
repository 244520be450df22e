#include "runtime/codepage.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <memory>

namespace vendrake {
namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

UConverter* openConverter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  if (U_FAILURE(status)) return nullptr;
  // Characters the code page lacks come out as '?', never as the SUB control byte.
  ucnv_setSubstChars(converter, "?", 1, &status);
  return converter;
}

// Converters are costly to open and not thread-safe, so each thread keeps its own.
UConverter* converterFor(int codePage) {
  thread_local ConverterPtr utf8(openConverter("UTF-8"));
  thread_local ConverterPtr gbk(openConverter("windows-936"));
  switch (codePage) {
    case kUtf8CodePage:
      return utf8.get();
    case kGbkCodePage:
    case kLocalCodePage:
      return gbk.get();
    default:
      return nullptr;
  }
}

bool isAscii(const char* bytes, std::size_t n) {
  unsigned char any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(bytes[i]);
  return any < 0x80;
}

bool isAscii(const char16_t* units, std::size_t n) {
  char16_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= units[i];
  return any < 0x80;
}

}  // namespace

int multiByteToWideChar(int codePage, const char* bytes, int length, char16_t* out,
                        int outUnits) {
  UConverter* converter = converterFor(codePage);
  if (converter == nullptr || bytes == nullptr || length < -1 || outUnits < 0) return 0;
  const std::size_t n = length == -1 ? std::strlen(bytes) + 1 : static_cast<std::size_t>(length);
  if (n == 0) return 0;
  const bool measureOnly = out == nullptr || outUnits == 0;
  if (isAscii(bytes, n)) {
    if (measureOnly) return static_cast<int>(n);
    if (static_cast<std::size_t>(outUnits) < n) return 0;
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(bytes[i]);
    return static_cast<int>(n);
  }
  UErrorCode status = U_ZERO_ERROR;
  const int32_t produced = ucnv_toUChars(converter, measureOnly ? nullptr : out,
                                         measureOnly ? 0 : outUnits, bytes,
                                         static_cast<int32_t>(n), &status);
  if (measureOnly) {
    return (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status)) ? produced : 0;
  }
  // ucnv_toUChars adds a terminating zero only when it has room; the zero that
  // belongs to the input is already part of the converted units.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
    return status == U_STRING_NOT_TERMINATED_WARNING ? produced : 0;
  }
  return produced;
}

int wideCharToMultiByte(int codePage, const char16_t* units, int length, char* out,
                        int outBytes) {
  UConverter* converter = converterFor(codePage);
  if (converter == nullptr || units == nullptr || length < -1 || outBytes < 0) return 0;
  std::size_t n = 0;
  if (length == -1) {
    while (units[n] != 0) ++n;
    ++n;
  } else {
    n = static_cast<std::size_t>(length);
  }
  if (n == 0) return 0;
  const bool measureOnly = out == nullptr || outBytes == 0;
  if (isAscii(units, n)) {
    if (measureOnly) return static_cast<int>(n);
    if (static_cast<std::size_t>(outBytes) < n) return 0;
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(units[i]);
    return static_cast<int>(n);
  }
  UErrorCode status = U_ZERO_ERROR;
  const int32_t produced =
      ucnv_fromUChars(converter, measureOnly ? nullptr : out, measureOnly ? 0 : outBytes,
                      reinterpret_cast<const UChar*>(units), static_cast<int32_t>(n), &status);
  if (measureOnly) {
    return (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status)) ? produced : 0;
  }
  if (status == U_STRING_NOT_TERMINATED_WARNING) return produced;
  return U_FAILURE(status) ? 0 : produced;
}

std::u16string toWide(std::string_view bytes, int codePage) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  const int needed = multiByteToWideChar(codePage, bytes.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(needed), u'\0');
  const int written = multiByteToWideChar(codePage, bytes.data(), length, wide.data(), needed);
  wide.resize(static_cast<std::size_t>(written > 0 ? written : 0));
  return wide;
}

ByteString fromWide(std::u16string_view units, int codePage) {
  if (units.empty()) return {};
  const int length = static_cast<int>(units.size());
  const int needed = wideCharToMultiByte(codePage, units.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  ByteString bytes(static_cast<std::size_t>(needed), '\0');
  const int written = wideCharToMultiByte(codePage, units.data(), length, bytes.data(), needed);
  bytes.resize(static_cast<std::size_t>(written > 0 ? written : 0));
  return bytes;
}

std::u16string wideFromText(const Text& text) { return toWide(text.view(), kGbkCodePage); }

Text textFromWide(std::u16string_view units) {
  const ByteString bytes = fromWide(units, kGbkCodePage);
  return Text(std::string_view(bytes.data(), bytes.size()));
}

Text gbk(std::string_view utf8) {
  const ByteString bytes = fromWide(toWide(utf8, kUtf8CodePage), kGbkCodePage);
  return Text(std::string_view(bytes.data(), bytes.size()));
}

std::string utf8FromText(const Text& text) {
  const ByteString bytes = fromWide(toWide(text.view(), kGbkCodePage), kUtf8CodePage);
  return std::string(bytes.data(), bytes.size());
}

}  // namespace vendrake
