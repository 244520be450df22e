#pragma once

#include "runtime/text.h"

namespace vendrake {

// Base64 with the standard alphabet and "=" padding, on one line: 4 * ceil(n / 3)
// bytes for n input bytes, the empty text for the empty array.
Text base64Encode(const ByteArray& data);

}  // namespace vendrake
