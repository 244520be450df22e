#pragma once

// Video references as people copy them (an address, a BV id, an AV number),
// read into the AV number that the comment request carries as its oid.
//
//   avNumberOfReference(Text("https://www.bilibili.com/video/BV17x411w7KC/"));  // "170001"
//   const Text oid = avNumberOfReference(typed).value_or(typed);

#include <optional>

#include "runtime/text.h"

namespace vendrake {

// The AV number, in decimal, that typed names once blanks around it are
// dropped: digits (as they stand), "av" or "AV" and digits, a BV id ("BV1"
// and nine characters of the site's base-58 alphabet, by the site's current
// conversion), or an http(s) address on bilibili.com or one of its subdomains
// whose path is /video/ followed by one of these ids; whatever follows the id
// in an address is ignored. Any other text names no video: nullopt.
std::optional<Text> avNumberOfReference(const Text& typed);

}  // namespace vendrake
