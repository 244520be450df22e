#include "runtime/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace vendrake {
namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's own substitution silently drops characters such as U+FEFF or U+200B
// that a code page lacks when Unicode calls them ignorable; the platform
// writes a replacement for those too, so a byte-order mark shows as "?".
void substituteEveryCharacter(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                              UChar32, UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  *status = U_ZERO_ERROR;
  ucnv_cbFromUWriteSub(args, 0, status);
}

// GBK lacks many characters; they must come out as '?' like on the desktop
// platform, never as ICU's default SUB control byte. UTF-8 lacks none, and a
// lone surrogate keeps ICU's U+FFFD there, as the platform writes it.
UConverter* openConverter(const char* name, bool questionMarkForMissing) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  if (U_FAILURE(status)) return nullptr;
  if (questionMarkForMissing) {
    // This also makes ill-formed GBK input decode to U+FFFD instead of U+001A.
    ucnv_setSubstChars(converter, "?", 1, &status);
  }
  ucnv_setFromUCallBack(converter, substituteEveryCharacter, nullptr, nullptr, nullptr, &status);
  return converter;
}

// Converters are costly to open and not thread-safe, so each thread keeps its own.
UConverter* converterFor(int codePage) {
  thread_local ConverterPtr utf8(openConverter("UTF-8", false));
  thread_local ConverterPtr gbk(openConverter("windows-936", true));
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

// ASCII is the same in both code pages and in UTF-16, and a run of it never
// ends inside a multi-byte character, so the leading run skips ICU entirely.
// Replies are mostly ASCII JSON; the loop tests whole blocks so it vectorises.
template <class Unit>
std::size_t asciiPrefix(const Unit* units, std::size_t n) {
  constexpr std::size_t block = 32;
  std::size_t i = 0;
  for (; i + block <= n; i += block) {
    unsigned any = 0;
    for (std::size_t j = 0; j < block; ++j) any |= static_cast<unsigned>(units[i + j]);
    if (any >= 0x80) break;
  }
  while (i < n && static_cast<unsigned>(units[i]) < 0x80) ++i;
  return i;
}

// The length of the run at bytes of bytes whose high bit is clear (ASCII)
// or, with highBitSet, set; eight bytes a test, the run's end found from the
// word's lowest bit that breaks it.
std::size_t byteRun(const char* bytes, std::size_t n, bool highBitSet) {
  constexpr std::uint64_t highBits = 0x8080808080808080u;
  const std::uint64_t flip = highBitSet ? ~std::uint64_t{0} : 0;
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 32 <= n; i += 32) {
      std::uint64_t words[4];
      std::memcpy(words, bytes + i, sizeof words);
      const std::uint64_t ends =
          (words[0] ^ flip) | (words[1] ^ flip) | (words[2] ^ flip) | (words[3] ^ flip);
      if ((ends & highBits) != 0) break;
    }
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, sizeof word);
      const std::uint64_t ends = (word ^ flip) & highBits;
      if (ends != 0) return i + static_cast<std::size_t>(std::countr_zero(ends)) / 8;
    }
  }
  while (i < n && (static_cast<unsigned char>(bytes[i]) >= 0x80) == highBitSet) ++i;
  return i;
}

template <>
std::size_t asciiPrefix(const char* bytes, std::size_t n) {
  return byteRun(bytes, n, false);
}

// Length of an argument in the platform's manner: -1 means up to and
// including the terminating zero. 0 marks an argument no conversion accepts.
std::size_t argumentLength(const char* bytes, int length) {
  return length == -1 ? std::strlen(bytes) + 1 : static_cast<std::size_t>(length);
}

std::size_t argumentLength(const char16_t* units, int length) {
  if (length != -1) return static_cast<std::size_t>(length);
  std::size_t n = 0;
  while (units[n] != 0) ++n;
  return n + 1;
}

// The ICU result of one whole conversion, told in the platform's terms: the
// number of units produced, or 0 when the output did not fit. A result that
// exactly fills the room has no terminator added, which is no failure.
int platformResult(int32_t produced, UErrorCode status) {
  if (status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status)) return produced;
  return 0;
}

// One conversion in the platform's manner, for either direction: the leading
// ASCII run copied unit for unit, the rest through icuConvert (ucnv_toUChars
// or ucnv_fromUChars bound to the converter). Measures when out is null or
// outCount is 0; gives 0 for a bad argument or output that does not fit.
template <class In, class Out, class IcuConvert>
int convert(const In* in, int length, Out* out, int outCount, IcuConvert icuConvert) {
  if (in == nullptr || length < -1 || outCount < 0) return 0;
  const std::size_t n = argumentLength(in, length);
  if (n == 0 || n > INT_MAX) return 0;
  const std::size_t ascii = asciiPrefix(in, n);
  const auto rest = static_cast<int32_t>(n - ascii);
  int32_t restCount = 0;
  if (out == nullptr || outCount == 0) {
    if (rest > 0) {
      UErrorCode status = U_ZERO_ERROR;
      restCount = icuConvert(nullptr, 0, in + ascii, rest, &status);
      if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return 0;
    }
    const std::size_t total = ascii + static_cast<std::size_t>(restCount);
    return total > INT_MAX ? 0 : static_cast<int>(total);
  }
  if (static_cast<std::size_t>(outCount) < ascii) return 0;
  for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<Out>(in[i]);
  if (rest > 0) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t produced =
        icuConvert(out + ascii, outCount - static_cast<int32_t>(ascii), in + ascii, rest, &status);
    restCount = platformResult(produced, status);
    if (restCount == 0) return 0;
  }
  return static_cast<int>(ascii + static_cast<std::size_t>(restCount));
}

}  // namespace

int multiByteToWideChar(int codePage, const char* bytes, int length, char16_t* out, int outUnits) {
  UConverter* converter = converterFor(codePage);
  if (converter == nullptr) return 0;
  return convert(
      bytes, length, out, outUnits,
      [converter](char16_t* to, int32_t room, const char* from, int32_t count, UErrorCode* status) {
        return ucnv_toUChars(converter, reinterpret_cast<UChar*>(to), room, from, count, status);
      });
}

int wideCharToMultiByte(int codePage, const char16_t* units, int length, char* out, int outBytes) {
  UConverter* converter = converterFor(codePage);
  if (converter == nullptr) return 0;
  return convert(
      units, length, out, outBytes,
      [converter](char* to, int32_t room, const char16_t* from, int32_t count, UErrorCode* status) {
        return ucnv_fromUChars(converter, to, room, reinterpret_cast<const UChar*>(from), count,
                               status);
      });
}

// The whole-text conveniences convert in one pass into a buffer of the
// largest size the code pages can need (a byte never yields more than one
// UTF-16 unit; a unit never more than two GBK or three UTF-8 bytes) and only
// fall back to count-then-convert should ICU ever report that it did not fit.
std::u16string toWide(std::string_view bytes, int codePage) {
  if (bytes.empty() || bytes.size() >= INT_MAX) return {};
  const int length = static_cast<int>(bytes.size());
  std::u16string wide = orReportOutOfMemory(bytes.size() * sizeof(char16_t),
                                            [&] { return std::u16string(bytes.size(), u'\0'); });
  int written = multiByteToWideChar(codePage, bytes.data(), length, wide.data(), length);
  if (written == 0) {
    const int needed = multiByteToWideChar(codePage, bytes.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    const auto units = static_cast<std::size_t>(needed);
    orReportOutOfMemory(units * sizeof(char16_t), [&] { wide.assign(units, u'\0'); });
    written = multiByteToWideChar(codePage, bytes.data(), length, wide.data(), needed);
  }
  wide.resize(static_cast<std::size_t>(written));
  return wide;
}

ByteString fromWide(std::u16string_view units, int codePage) {
  if (units.empty() || units.size() >= INT_MAX / 3) return {};
  const int length = static_cast<int>(units.size());
  const std::size_t bytesPerUnit = codePage == kUtf8CodePage ? 3 : 2;
  ByteString bytes(units.size() * bytesPerUnit, '\0');
  int written = wideCharToMultiByte(codePage, units.data(), length, bytes.data(),
                                    static_cast<int>(bytes.size()));
  if (written == 0) {
    const int needed = wideCharToMultiByte(codePage, units.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    bytes.assign(static_cast<std::size_t>(needed), '\0');
    written = wideCharToMultiByte(codePage, units.data(), length, bytes.data(), needed);
  }
  bytes.resize(static_cast<std::size_t>(written));
  return bytes;
}

ByteString convertBetween(std::string_view bytes, int fromCodePage, int toCodePage) {
  // A copy converted where it lies costs no more than a fresh result buffer.
  return convertBetween(ByteString(bytes.data(), bytes.size()), fromCodePage, toCodePage);
}

namespace {

// Converted output laid into the input's own storage: a piece goes there only
// behind the input already read, and from the first piece that would overtake
// it on, every piece goes to overflow instead.
class InPlaceOutput {
 public:
  explicit InPlaceOutput(ByteString& storage) : storage_(storage) {}

  // n bytes produced once the input up to offset read has been consumed.
  void put(const char* bytes, std::size_t n, std::size_t read) {
    if (overflow_.empty() && written_ + n <= read) {
      if (storage_.data() + written_ != bytes) std::memmove(storage_.data() + written_, bytes, n);
      written_ += n;
    } else {
      overflow_.append(bytes, n);
    }
  }

  ByteString finish() {
    storage_.resize(written_);
    storage_.append(overflow_);
    return std::move(storage_);
  }

 private:
  ByteString& storage_;
  std::size_t written_ = 0;
  ByteString overflow_;
};

// Converts [source, sourceEnd), which starts and ends between characters,
// through ICU a small buffer at a time, handing each piece to put with the
// input read so far. Needs no memory. False when ICU fails.
template <class Put>
bool convertInPieces(UConverter* to, UConverter* from, const char* source,
                     const char* const sourceEnd, Put&& put) {
  UChar pivot[4096];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  char piece[16384];
  bool reset = true;
  for (;;) {
    char* target = piece;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(to, from, &target, piece + sizeof piece, &source, sourceEnd, pivot, &pivotSource,
                   &pivotTarget, pivot + std::size(pivot), reset, true, &status);
    reset = false;
    put(piece, static_cast<std::size_t>(target - piece), source);
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    return U_SUCCESS(status);
  }
}

// Converts input[begin, end) on its own, exactly as it would be within the
// whole.
bool convertStretch(UConverter* to, UConverter* from, const ByteString& input, std::size_t begin,
                    std::size_t end, InPlaceOutput& output) {
  return convertInPieces(to, from, input.data() + begin, input.data() + end,
                         [&](const char* piece, std::size_t n, const char* read) {
                           output.put(piece, n, static_cast<std::size_t>(read - input.data()));
                         });
}

// The end of the stretch of characters other than ASCII that starts at
// begin: it takes in ASCII runs shorter than a few bytes, so that a name or a
// comment with blanks and digits in it goes to ICU in one call. A GBK lead
// byte (0x81 to 0xFE) takes the byte after it along, which may lie in the
// ASCII range; 0x80 and 0xFF stand alone.
std::size_t stretchEnd(const char* bytes, std::size_t begin, std::size_t n, bool doubleByte) {
  constexpr std::size_t kLongAsciiRun = 32;
  std::size_t i = begin;
  for (;;) {
    if (doubleByte) {
      while (i < n) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) break;
        const bool lead = byte != 0x80 && byte != 0xFF;
        i = std::min(n, i + (lead ? 2 : 1));
      }
    } else {
      i += byteRun(bytes + i, n - i, true);
    }
    const std::size_t run = asciiPrefix(bytes + i, std::min(n - i, kLongAsciiRun));
    if (run == kLongAsciiRun || i + run == n) return i;
    i += run;
  }
}

}  // namespace

ByteString convertBetween(ByteString&& bytes, int fromCodePage, int toCodePage) {
  UConverter* from = converterFor(fromCodePage);
  UConverter* to = converterFor(toCodePage);
  ByteString input = std::move(bytes);
  bytes.clear();
  if (from == nullptr || to == nullptr) return ByteString();
  // Replies are mostly ASCII, which both code pages share and which never
  // lies inside a character of either: its runs are laid down as they are,
  // and only the stretches between them go through ICU.
  const bool doubleByte = fromCodePage != kUtf8CodePage;
  const std::size_t n = input.size();
  InPlaceOutput output(input);
  std::size_t i = 0;
  while (i < n) {
    const std::size_t ascii = asciiPrefix(input.data() + i, n - i);
    output.put(input.data() + i, ascii, i + ascii);
    i += ascii;
    if (i == n) break;
    const std::size_t end = stretchEnd(input.data(), i, n, doubleByte);
    if (!convertStretch(to, from, input, i, end, output)) return ByteString();
    i = end;
  }
  return output.finish();
}

Text convertText(Text&& text, int fromCodePage, int toCodePage) {
  return Text(convertBetween(std::move(text).release(), fromCodePage, toCodePage),
              Text::NoZeroInside{});
}

std::u16string wideFromText(const Text& text) { return toWide(text.view(), kGbkCodePage); }

Text textFromWide(std::u16string_view units) { return Text(fromWide(units, kGbkCodePage)); }

Text gbk(std::string_view utf8) { return Text(convertBetween(utf8, kUtf8CodePage, kGbkCodePage)); }

std::string utf8FromText(const Text& text) {
  const ByteString bytes = convertBetween(text.view(), kGbkCodePage, kUtf8CodePage);
  return orReportOutOfMemory(bytes.size(), [&] { return std::string(bytes.data(), bytes.size()); });
}

namespace {

// The converters of writeUtf8FromGbk, opened when the program starts and
// never closed: a report may come late in the process's end too.
struct PreparedConverters {
  ConverterPtr gbk{openConverter("windows-936", true)};
  ConverterPtr utf8{openConverter("UTF-8", false)};
  std::mutex lock;
};
PreparedConverters* const preparedConverters = new PreparedConverters;

}  // namespace

void writeUtf8FromGbk(std::string_view gbkBytes, void (*write)(std::string_view utf8)) {
  const std::lock_guard<std::mutex> guard(preparedConverters->lock);
  UConverter* from = preparedConverters->gbk.get();
  UConverter* to = preparedConverters->utf8.get();
  if (from == nullptr || to == nullptr) {
    write(gbkBytes);  // better the bytes as they are than nothing
    return;
  }
  convertInPieces(to, from, gbkBytes.data(), gbkBytes.data() + gbkBytes.size(),
                  [write](const char* piece, std::size_t n, const char*) {
                    write(std::string_view(piece, n));
                  });
}

}  // namespace vendrake
