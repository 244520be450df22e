/*
 * Implements the redirect rules as stateless checks on status codes, method names, header names
 * and addresses, so the request loop can call them on each hop in any order.
 */
#include "web/redirect_policy.h"

#include "runtime/ascii.h"
#include "web/wire_address.h"

namespace vendrake {

bool isFollowedRedirect(long status, std::string_view location) {
  return !location.empty() && status >= 300 && status < 400 && status != 304;
}

RedirectMethod methodAfterRedirect(long status, std::string_view method) {
  // A 303 turns GET, POST or PUT into GET while HEAD stays HEAD; a 301 or 302 changes only POST,
  // so a PUT after a 302 keeps its method and body.
  const bool toGet =
      status == 303 ? method != "HEAD" : (status == 301 || status == 302) && method == "POST";
  if (toGet) return {"GET", true};
  return {std::string(method), false};
}

bool carriesCredential(std::string_view headerName) {
  return equalsIgnoringAsciiCase(headerName, "Authorization") ||
         equalsIgnoringAsciiCase(headerName, "Cookie");
}

bool staysWithFirstOrigin(std::string_view headerName) {
  return carriesCredential(headerName) || equalsIgnoringAsciiCase(headerName, "Host");
}

bool describesBody(std::string_view headerName) {
  return startsWithIgnoringAsciiCase(headerName, "Content-") ||
         equalsIgnoringAsciiCase(headerName, "Digest") ||
         equalsIgnoringAsciiCase(headerName, "Last-Modified");
}

std::string refererForHop(std::string_view referer, std::string_view target) {
  const std::string origin = originOf(referer);
  if (origin.empty()) return {};
  const std::string scheme = schemeOf(referer);
  if (scheme != "http" && scheme != "https") return {};
  // This is checked before the origin test, so an https referer never reaches a target that is not
  // https, whatever its host.
  if (scheme == "https" && schemeOf(target) != "https") return {};
  if (origin == originOf(target)) return refererAddress(referer);
  return refererOrigin(referer);
}

}  // namespace vendrake
