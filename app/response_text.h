#pragma once

// Conversion of the site's UTF-8 replies to the program's GBK Text. Pure
// code-page work: no toolkit involved.
//
//   const Text reply = utf8ToLocal(toText(std::move(body)));
//
// A wide text is a ByteArray of UTF-16 units, low byte first, ending in one
// zero unit: n units including that zero take 2n bytes. The empty wide text
// stands for a conversion that produced nothing.

#include "runtime/codepage.h"
#include "runtime/text.h"

namespace vendrake {

// The text up to its first zero byte, decoded from codePage. The empty text
// gives the empty wide text; bytes the code page does not allow become
// replacement characters, so the conversion never stops early.
ByteArray decodeToWide(const Text& text, int codePage = kUtf8CodePage);

// The units of wide up to its first zero unit (or up to its end, should it
// hold none), encoded in codePage; characters the code page lacks become "?".
Text encodeFromWide(const ByteArray& wide, int codePage = kLocalCodePage);

// A reply body read as UTF-8, in GBK.
// Kept on purpose: a byte-order mark is not removed; it reads as "?".
Text utf8ToLocal(const Text& text);
// The same, converted in the storage of text, which is left empty.
Text utf8ToLocal(Text&& text);

}  // namespace vendrake
