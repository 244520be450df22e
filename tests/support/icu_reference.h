#pragma once

// A reference for the program's code-page conversion: the whole text decoded
// by ICU into UTF-16 in one call, then encoded in one call, with the
// replacements the program promises ("?" for what GBK lacks, also for
// characters Unicode calls ignorable). No pieces, no pivot buffer, no ASCII
// shortcut: what the program's converter gives must equal this.

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uversion.h>

#include <memory>
#include <string>
#include <string_view>

namespace vendrake::reference {

namespace detail {

struct Closer {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

inline void substituteAll(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                          UChar32, UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  ucnv_cbFromUWriteSub(args, 0, status);
}

inline std::unique_ptr<UConverter, Closer> open(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, Closer> converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  if (std::string_view(name) != "UTF-8") ucnv_setSubstChars(converter.get(), "?", 1, &status);
  ucnv_setFromUCallBack(converter.get(), substituteAll, nullptr, nullptr, nullptr, &status);
  return converter;
}

}  // namespace detail

// bytes in ICU's code page from, converted to ICU's code page to ("UTF-8",
// "windows-936"); the string "ICU failed" when a call fails.
inline std::string convert(std::string_view bytes, const char* from, const char* to) {
  const auto decoder = detail::open(from);
  const auto encoder = detail::open(to);
  if (!decoder || !encoder) return "ICU failed";
  UErrorCode status = U_ZERO_ERROR;
  std::u16string wide(bytes.size() + 1, u'\0');
  const int32_t units = ucnv_toUChars(decoder.get(), wide.data(), static_cast<int32_t>(wide.size()),
                                      bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return "ICU failed";
  std::string out(static_cast<std::size_t>(units) * 4 + 1, '\0');
  const int32_t length = ucnv_fromUChars(
      encoder.get(), out.data(), static_cast<int32_t>(out.size()), wide.data(), units, &status);
  if (U_FAILURE(status)) return "ICU failed";
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// For the failure messages of tests that expect particular bytes of ICU's
// windows-936 table or a particular count of replacements for ill-formed
// input: other ICU versions may differ there.
inline std::string icuVersionNote() {
  UVersionInfo version;
  u_getVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  return std::string("expected bytes are those of ICU 72 (Debian 12); this run uses ICU ") + text;
}

}  // namespace vendrake::reference
