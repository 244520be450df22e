#pragma once

// Reading and rewriting HTTP header text. A header block is a Text of lines
// "name: value" joined by "\r\n"; lines without a colon carry no header and
// every reader here skips them. Positions are 1-based byte positions.

#include "runtime/text.h"

namespace vendrake {

// Rewrites every name of the block to dash-separated words whose first byte is
// upper-cased; all other bytes, the values and the spacing stay as they are.
// Lines without a colon (empty lines included) are dropped, and the result
// never ends with "\r\n".
Text normalizeHeaderNames(const Text& headers);

// The first byte upper-cased when it is an ASCII letter; the length never changes.
Text capitalizeFirst(const Text& text);

// The trimmed text before / after the first ":" of the line; empty when the
// line has no colon. Later colons belong to the value.
Text headerName(const Text& line);
Text headerValue(const Text& line);

// Everything from the beginning of text up to the first delimiter found at or
// after startPosition (below 1 counts as 1); empty when there is none. The cut
// always starts at the text's first byte, whatever startPosition says.
Text textBefore(const Text& text, const Text& delimiter, int startPosition = 0,
                bool ignoreCase = false);

// The untrimmed bytes between the first leftMarker at or after startPosition and
// the next rightMarker; empty when either is missing. In both markers "#引号"
// stands for one double quote.
Text textBetween(const Text& text, const Text& leftMarker, const Text& rightMarker,
                 int startPosition = 0, bool ignoreCase = false);

}  // namespace vendrake
