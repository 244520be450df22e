#pragma once

// The program's one general HTTP routine: a single synchronous request with
// fixed house defaults (method by index, 15-second time-outs, certificate
// errors ignored unless the request carries cookies or credentials, default
// request headers, normalised header names, cookies sent, collected from
// "Set-Cookie" of the address's own host and merged).
//
//   Text cookies("SESSDATA=...");
//   int status = 0;
//   const ByteArray body = webRequest(Text("https://api.example.test/list?pn=2"),
//                                     {.cookies = &cookies, .statusCode = &status});
//   if (status == 200) use(body);  // cookies now holds what the reply set too

#include <optional>

#include "runtime/text.h"
#include "web/request_object.h"

namespace vendrake {

// Optional parameters of webRequest. Pointers are the caller's variables:
// nullptr means "not given"; in/out ones are rewritten, out ones written.
struct WebRequestOptions {
  // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT;
  // anything else is GET.
  int methodIndex = 0;
  // Sent, as UTF-8, when byteBody is empty.
  Text textBody{};
  // In/out cookie text. Whether it is given, not what it holds, decides whether
  // a Cookie header goes out (an empty one too) and whether received cookies
  // are merged into it. "Cookie:" prefixes are stripped from it in any case.
  Text* cookies = nullptr;
  // Out: the cookies the reply set (merged with the sent ones when merging).
  // A reply from another host than the address's, at the end of a redirect,
  // sets none: cookies belong to the host that set them.
  Text* receivedCookies = nullptr;
  // In/out header block; comes back completed and normalised as sent.
  Text* headers = nullptr;
  // Out: the final reply's headers, "name: value" lines joined by "\r\n".
  Text* responseHeaders = nullptr;
  // Out: the HTTP status, 0 when the request did not complete; a proxy that
  // refuses to tunnel an https request gives its own (407, 403, ...).
  int* statusCode = nullptr;
  bool forbidRedirects = false;
  // Sent byte for byte when not empty.
  ByteArray byteBody{};
  // "host:port"; empty leaves the object's own proxy setting (by default the
  // https_proxy, http_proxy and no_proxy environment variables).
  Text proxy{};
  // Seconds for each step; 0 and below mean 15, -1 leaves the object's own
  // time-outs. A request with its redirects ends within three times that.
  // Values beyond a 32-bit millisecond count saturate there.
  int timeoutSeconds = 0;
  Text proxyUser{};
  Text proxyPassword{};
  // 1 sends Basic credentials to the proxy when both proxy and proxyUser are
  // set; any other value sends none.
  int proxyAuthMode = 1;
  // Given: the call uses this object (a second reference to it), even when the
  // reference is empty; not given: the call makes and drops its own.
  std::optional<RequestObject> requestObject{};
  bool autoMergeCookies = true;
  // Adds the default headers the block lacks. The default Referer is the
  // address without its user information and fragment.
  bool completeHeaders = true;
  bool normalizeHeaders = true;
  // Keeps every certificate check on. Off by default, when certificate errors
  // are ignored, except that a request that carries cookies (given, even
  // empty) or an Authorization header always checks, so that they go only to
  // the real server.
  bool verifyCertificate = false;
};

// Returns the reply body, the empty array when there is no reply. Never fails
// loudly: a request that does not complete leaves an empty body, empty
// response headers and status 0.
ByteArray webRequest(const Text& url, const WebRequestOptions& options = {});

}  // namespace vendrake
