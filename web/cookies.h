#pragma once

// Cookie text: items "name=value" joined by "; ". An item whose last eight
// bytes are exactly "=deleted" (case matters) is a deletion marker. Names and
// items compare byte for byte.

#include "runtime/text.h"

namespace vendrake {

// Folds freshly received cookies into the sent ones: received items first, in
// their order, then the sent items whose names were not received; deletion
// markers dropped, exact repetitions kept once at their first place. Both
// arguments are written back: receivedCookies without any blank, sentCookies
// holding the merged text, which is also returned.
Text mergeCookies(Text& sentCookies, Text& receivedCookies);

// The trimmed text before the item's first "=", or the whole item trimmed.
Text cookieName(const Text& item);

bool hasCookieNamed(const TextArray& list, const Text& name);

// The distinct pieces of text in their first-seen order, joined by delimiter.
// Pieces are the parts between delimiters when splitMode is true, otherwise
// the characters as splitCharacters cuts them.
Text removeDuplicates(const Text& text, const Text& delimiter, bool splitMode);

// Replaces the contents of items by the characters of text and returns their
// number. A byte of 129 or above opens a two-byte character and "\r\n" stays
// one piece; the last byte is always a piece of its own.
int splitCharacters(const Text& text, TextArray& items);

// 1-based index of the first element equal to item, or -1.
int findInList(const TextArray& list, const Text& item);

}  // namespace vendrake
