// Where a redirect goes and what Referer follows it, on arbitrary addresses
// and Location values: a target resolved against an address that could be
// sent, when it is http or https, can be sent too (no blank or control byte
// that could end the request line; a host name beyond ASCII goes out in its
// ASCII form), has an origin and resolves to itself; a hop's Referer is
// empty or an address of the referer's own origin without user information or
// fragment, and empty from https to http; a wire address is plain ASCII
// without blanks or control bytes.
//
// The input is the answering address, a line break, then the Location.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "runtime/text.h"
#include "web/redirect_policy.h"
#include "web/wire_address.h"

namespace {

bool fitsARequestLine(std::string_view address) {
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool isAscii(std::string_view address) {
  for (const char c : address) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  const std::string_view base = input.substr(0, cut);
  const std::string_view location = cut == input.npos ? std::string_view() : input.substr(cut + 1);

  const std::string target = vendrake::redirectTarget(base, location);
  // Other schemes come out as they are, and the request to them fails.
  const std::string scheme = vendrake::schemeOf(target);
  if (fitsARequestLine(base) && (scheme == "http" || scheme == "https")) {
    require(fitsARequestLine(target), "target fits a request line");
    require(!vendrake::originOf(target).empty(), "an http target has an origin");
    require(vendrake::redirectTarget(target, target) == target, "target resolves to itself");
  }

  const std::string referer = vendrake::refererForHop(base, location);
  if (!referer.empty()) {
    require(vendrake::originOf(referer) == vendrake::originOf(base), "referer keeps its origin");
    require(referer.find('#') == std::string::npos, "no fragment in a referer");
    const std::string authority = referer.substr(referer.find("://") + 3);
    require(authority.substr(0, authority.find('/')).find('@') == std::string::npos,
            "no user information in a referer");
    require(!(vendrake::schemeOf(base) == "https" && vendrake::schemeOf(location) == "http"),
            "nothing from https to http");
  }

  const std::string wire = vendrake::wireAddress(vendrake::Text(std::string(input)));
  require(fitsARequestLine(wire) && isAscii(wire), "wire address is plain ASCII");
  return 0;
}
