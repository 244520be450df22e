// utf8ToLocal on replies made of known characters around arbitrary bytes.
//
// utf8ToLocal must also equal decodeToWide followed by encodeFromWide on
// whatever bytes it gets, and the one-pass GBK to UTF-8 conversion the two
// steps through UTF-16.
//
// The known characters (ASCII, CJK ideographs, full-width forms, emoji) are
// converted one by one with ICU's windows-936 converter set to stop at
// anything it cannot map; an emoji, which GBK lacks, must come out as "?".
// The whole reply must give exactly those bytes, and with arbitrary bytes
// between two such runs, both runs must still come out intact around them.

#include <fuzzer/FuzzedDataProvider.h>
#include <unicode/ucnv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/response_text.h"
#include "fuzz/fuzz_check.h"
#include "runtime/codepage.h"
#include "runtime/text.h"

namespace {

using vendrake::Text;

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The GBK bytes of one BMP character, converted on its own; empty when GBK lacks it.
std::string gbkOf(char32_t c) {
  static UConverter* const converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* opened = ucnv_open("windows-936", &status);
    ucnv_setFromUCallBack(opened, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    require(U_SUCCESS(status), "ICU opens windows-936");
    return opened;
  }();
  const UChar unit = static_cast<UChar>(c);
  char out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_fromUChars(converter, out, sizeof out, &unit, 1, &status);
  return U_SUCCESS(status) ? std::string(out, static_cast<std::size_t>(n)) : std::string();
}

struct Run {
  std::string utf8;
  std::string gbk;            // what utf8ToLocal must make of it
  bool representable = true;  // GBK has every character
};

Run knownCharacters(FuzzedDataProvider& input) {
  Run run;
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 24);
  for (std::size_t i = 0; i < count; ++i) {
    const auto choice = input.ConsumeIntegral<std::uint16_t>();
    char32_t c;
    switch (choice % 4) {
      case 0:
        c = 1 + choice / 4 % 0x7F;
        break;
      case 1:
        c = 0x4E00 + choice / 4 % (0x9FA6 - 0x4E00);
        break;
      case 2:
        c = 0xFF01 + choice / 4 % 0x5E;
        break;
      default:
        c = 0x1F600 + choice / 4 % 0x50;
        break;
    }
    appendUtf8(run.utf8, c);
    const std::string mapped = c < 0x10000 ? gbkOf(c) : std::string();
    run.gbk += mapped.empty() ? "?" : mapped;
    run.representable = run.representable && !mapped.empty();
  }
  return run;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const Run before = knownCharacters(input);
  const Run after = knownCharacters(input);
  const std::string junk = input.ConsumeRemainingBytesAsString();

  const Text known(before.utf8 + after.utf8);
  const Text converted = vendrake::utf8ToLocal(known);
  require(converted.view() == before.gbk + after.gbk, "utf8ToLocal of known characters");
  if (before.representable && after.representable) {
    require(vendrake::utf8FromText(converted) == before.utf8 + after.utf8,
            "GBK-representable UTF-8 comes back unchanged from GBK");
  }

  // Valid UTF-8 survives the trip to wide text and back unchanged.
  const vendrake::ByteArray wide = vendrake::decodeToWide(known);
  require(wide.size() % 2 == 0, "a wide text holds whole units");
  require(known.empty()
              ? wide.empty()
              : wide.size() >= 2 && wide.view().substr(wide.size() - 2) == std::string(2, '\0'),
          "a wide text ends in its zero unit");
  require(vendrake::encodeFromWide(wide, vendrake::kUtf8CodePage) == known,
          "UTF-8 to wide and back");

  // Bytes that are not UTF-8 change only themselves.
  const Text mixed(before.utf8 + junk + after.utf8);
  const Text local = vendrake::utf8ToLocal(mixed);
  require(local.empty() || std::memchr(local.data(), 0, local.size()) == nullptr,
          "a Text holds no byte 0");
  // The one-pass conversion is the two steps it stands for.
  require(local == vendrake::encodeFromWide(vendrake::decodeToWide(mixed), vendrake::kGbkCodePage),
          "utf8ToLocal is decodeToWide then encodeFromWide");
  // The other direction too, on the same bytes taken as GBK.
  const vendrake::ByteString gbkToUtf8 =
      vendrake::convertBetween(mixed.view(), vendrake::kGbkCodePage, vendrake::kUtf8CodePage);
  const vendrake::ByteString throughWide = vendrake::fromWide(
      vendrake::toWide(mixed.view(), vendrake::kGbkCodePage), vendrake::kUtf8CodePage);
  require(gbkToUtf8 == throughWide, "GBK to UTF-8 in one pass is the two steps");
  if (mixed.size() == before.utf8.size() + junk.size() + after.utf8.size()) {
    require(startsWith(local.view(), before.gbk) && endsWith(local.view(), after.gbk),
            "characters around ill-formed bytes are converted");
  } else {
    // A zero byte in the junk ends the text there.
    require(startsWith(local.view(), before.gbk), "characters before a zero byte are converted");
  }
  return 0;
}
