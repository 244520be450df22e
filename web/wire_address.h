#pragma once

// Addresses as they go on the wire: the caller's text made safe to send, and
// the parts of a sent address that the request rules compare (origin, host,
// where a redirect points). Every routine takes and gives UTF-8 bytes; an
// address that cannot be read gives the empty string.
//
//   const std::string address = wireAddress(Text("https://example.test/a b"));
//   // "https://example.test/a%20b"
//   if (originOf(next) != originOf(address)) ...  // credentials stay behind

#include <string>
#include <string_view>

#include "runtime/text.h"

namespace vendrake {

// The address as it goes to the client, or empty when it is rejected. It must
// be http or https and hold no control bytes (below 0x20, and 0x7F). Blanks,
// " < > \ ^ ` { | } and bytes beyond ASCII go out percent-encoded.
std::string wireAddress(const Text& url);

// "scheme host port ", lower case and with the scheme's default port written
// out, so that two addresses of one origin compare equal; empty when the
// address cannot be read.
std::string originOf(std::string_view address);

// The host of the address, lower case; empty when it cannot be read.
std::string hostOf(std::string_view address);

// The scheme of the address, lower case; empty when it cannot be read.
std::string schemeOf(std::string_view address);

// Where a redirect sends the request: location resolved against the address
// that answered, with blanks and bytes beyond ASCII percent-encoded; empty
// when it cannot be read. Schemes other than http and https come out as they
// are, and the request to them fails.
std::string redirectTarget(std::string_view address, std::string_view location);

// The address as a Referer carries it: as written, without the user
// information (whose credentials would otherwise travel in clear, and on to
// any host a redirect names) and the fragment (which belongs to the page).
// Text without "://" loses only its fragment.
std::string refererAddress(std::string_view address);
// The origin alone ("scheme://host:port/"), as a Referer to another origin
// carries it; empty when the address cannot be read.
std::string refererOrigin(std::string_view address);

}  // namespace vendrake
