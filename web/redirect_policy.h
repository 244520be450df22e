#pragma once

// The rules of a followed redirect, as pure functions on plain values: whether
// a reply is a redirect to follow, the method after it, which of the caller's
// headers go on to the next address, and the Referer each hop carries.
//
//   if (followRedirects && isFollowedRedirect(status, location)) {
//     const RedirectMethod next = methodAfterRedirect(status, method);
//     ...
//   }

#include <string>
#include <string_view>

namespace vendrake {

// At most this many redirects are followed; the reply to one more fails the request.
inline constexpr int kMaxRedirects = 10;

// A 3xx other than 304 with a Location.
bool isFollowedRedirect(long status, std::string_view location);

struct RedirectMethod {
  std::string method;
  // The body stays behind, and with it the headers that describe it.
  bool bodyDropped = false;
};

// RFC 9110 15.4: after 303 the new address is fetched, not sent to again
// (every method but HEAD goes on as a GET without body); after 301 and 302 a
// POST becomes a GET, as browsers do; otherwise method and body go on.
RedirectMethod methodAfterRedirect(long status, std::string_view method);

// Authorization and Cookie: the headers that carry the user's credentials, and
// ask for a checked certificate wherever they go.
bool carriesCredential(std::string_view headerName);

// Authorization, Cookie and Host: the caller's own go only to the scheme,
// host and port of the opened address.
bool staysWithFirstOrigin(std::string_view headerName);

// Content-*, Digest and Last-Modified describe a body, and stay behind with it.
bool describesBody(std::string_view headerName);

// The Referer of the next hop to target, given the one the hop before carried
// (browsers' default policy, strict-origin-when-cross-origin): the whole
// address (without user information and fragment) within the same origin, the
// origin alone to another origin, and nothing ("") from https to http. A
// referer that is no address is left out too.
std::string refererForHop(std::string_view referer, std::string_view target);

}  // namespace vendrake
