/*
 * Implements webRequest, a one-call wrapper over RequestObject. It picks the method by index, uses
 * the caller's object or a new one, and applies the timeout, proxy, redirect and certificate
 * options. It then completes and normalizes the header block, adds proxy credentials and cookies,
 * and sends the body. Finally it reports the body, headers, status and the cookies the reply set.
 * The caller's header and cookie Texts are rewritten in place when given.
 */
#include "web/web_request.h"

#include <array>
#include <climits>

#include "runtime/codepage.h"
#include "runtime/object_system.h"
#include "web/base64.h"
#include "web/cookies.h"
#include "web/header_text.h"
#include "web/wire_address.h"

namespace vendrake {
namespace {

// WebRequestOptions::methodIndex.
enum MethodIndex : int {
  kGetIndex = 0,
  kPostIndex = 1,
  kHeadIndex = 2,
  kPutIndex = 3,
  kOptionsIndex = 4,
  kDeleteIndex = 5,
  kTraceIndex = 6,
  kConnectIndex = 7,
};
constexpr std::array<const char*, kConnectIndex + 1> kMethods = {
    "GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};
constexpr int kDefaultTimeoutMs = 15000;
// The sentinel is checked before conversion, so -1 keeps the object's own time-outs, while 0 or
// another negative number selects 15 seconds.
constexpr int kLeaveObjectTimeouts = -1;
constexpr int kProxyAuthBasic = 1;

int timeoutMilliseconds(int seconds) {
  if (seconds < 1) return kDefaultTimeoutMs;
  // For example, 5 gives 5000, and anything above 2147483 seconds would overflow and yields
  // INT_MAX.
  return seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
}

void completeDefaultHeaders(Text& headers, const Text& url, int methodIndex) {
  struct DefaultHeader {
    const char* present;
    Text line;
  };
  const DefaultHeader defaults[] = {
      {"Accept:", Text("\r\nAccept: */*")},
      {"Referer:", concatText(Text("\r\nReferer: "), gbk(refererAddress(utf8FromText(url))))},
      {"Accept-Language:", Text("\r\nAccept-Language: zh-cn")},
      {"User-Agent:", Text("\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)")},
  };
  for (const DefaultHeader& header : defaults) {
    // A default is appended only when its name with colon is not found in the block. Each appended
    // line starts with "\r\n", so an empty block gains a leading empty line that later readers
    // skip.
    if (findText(headers, Text(header.present), 1, true) == -1) headers += header.line;
  }
  if (methodIndex == kPostIndex && findText(headers, Text("Content-Type:"), 1, true) == -1) {
    headers += Text("\r\nContent-Type: application/x-www-form-urlencoded");
  }
}

void setHeaderLines(RequestObject& request, const Text& headers) {
  const Text separator("\r\n");
  // A block without "\r\n" is taken as one header line; an empty block yields an empty name, which
  // setRequestHeader rejects.
  if (findText(headers, separator, 1, false) == -1) {
    request.setRequestHeader(headerName(headers), headerValue(headers));
    return;
  }
  for (const Text& line : splitText(headers, separator)) {
    if (line.empty()) continue;
    const Text name = headerName(line);
    const Text value = headerValue(line);
    // A "Connection: keep-alive" line is not passed on.
    if (compareText(name, Text("Connection")) == 0 && compareText(value, Text("keep-alive")) == 0) {
      continue;
    }
    request.setRequestHeader(name, value);
  }
}

// Only lines that begin with exactly "Set-Cookie: " count; attributes after the
// first ";" are left out.
Text collectSetCookies(const Text& responseHeaders) {
  const Text prefix("Set-Cookie:");
  Text cookies;
  for (const Text& line : splitText(responseHeaders, Text("\r\n"))) {
    if (compareText(textBefore(line, Text(": ")), Text("Set-Cookie")) != 0) continue;
    // For example, "Set-Cookie: a=1; Path=/" gives "a=1" and "Set-Cookie: b=2" gives "b=2";
    // together they become "a=1; b=2" once the last "; " is cut.
    const Text item = findText(line, Text(";"), 1, false) != -1
                          ? textBetween(line, prefix, Text(";"))
                          : replaceText(line, prefix, Text(), 1, -1, false);
    cookies += trimText(item);
    cookies += Text("; ");
  }
  if (textRight(cookies, 2) == Text("; ")) cookies = textLeft(cookies, textLength(cookies) - 2);
  return cookies;
}

}  // namespace

ByteArray webRequest(const Text& url, const WebRequestOptions& options) {
  ObjectSystemScope objectSystem;

  int methodIndex = options.methodIndex;
  // An index outside 0..7 falls back to GET before the table lookup.
  if (methodIndex < kGetIndex || methodIndex > kConnectIndex) methodIndex = kGetIndex;
  const Text method(kMethods[static_cast<std::size_t>(methodIndex)]);

  RequestObject request;
  if (options.requestObject.has_value()) {
    // A copy shares the caller's object, so its settings and reply stay with the caller after
    // release.
    request = *options.requestObject;
  } else {
    request = RequestObject::create();
    if (request.empty()) return {};
  }

  if (options.timeoutSeconds != kLeaveObjectTimeouts) {
    const int ms = timeoutMilliseconds(options.timeoutSeconds);
    request.setTimeouts(ms, ms, ms, ms);
  }
  // Without a proxy text, the object's own proxy setting is left as it was.
  if (compareText(options.proxy, Text()) != 0) request.setProxy(kProxyNamed, options.proxy);
  // The request is opened before any header is set, since open clears the object's request
  // headers.
  request.open(method, url, false);
  // Redirects are only ever turned off here; otherwise a caller's object keeps its earlier
  // setting.
  if (options.forbidRedirects) request.setOption(kOptionEnableRedirects, 0);
  request.setOption(kOptionSslErrorIgnoreFlags,
                    options.verifyCertificate ? 0 : kIgnoreAllCertErrors);

  Text ownHeaders;
  Text& headers = options.headers != nullptr ? *options.headers : ownHeaders;
  if (options.completeHeaders) completeDefaultHeaders(headers, url, methodIndex);
  if (options.normalizeHeaders) headers = normalizeHeaderNames(headers);

  if (!options.proxy.empty() && !options.proxyUser.empty() &&
      options.proxyAuthMode == kProxyAuthBasic) {
    const Text credentials = concatText(options.proxyUser, Text(":"), options.proxyPassword);
    request.setRequestHeader(Text("Proxy-Authorization"),
                             concatText(Text("Basic "), base64Encode(toBytes(credentials))));
  }

  if (options.cookies != nullptr) {
    Text& cookies = *options.cookies;
    const Text prefix("Cookie:");
    if (findText(cookies, prefix, 1, true) != -1) {
      // The caller's cookie text loses its "Cookie:" prefix in place before it is sent.
      cookies = replaceText(cookies, prefix, Text(), 1, -1, false);
    }
    request.setRequestHeader(Text("Cookie"), cookies);
  }

  // These lines are set after Cookie and Proxy-Authorization, so a line of the same name in the
  // block replaces them.
  setHeaderLines(request, headers);

  // A non-empty byte body wins over the text body.
  if (!options.byteBody.empty()) {
    request.send(options.byteBody);
  } else {
    request.send(options.textBody);
  }

  // An object of the call's own is released below, so its body is handed
  // over rather than copied; a caller's object keeps its body for the caller.
  ByteArray body =
      options.requestObject.has_value() ? request.responseBody() : request.takeResponseBody();
  const Text responseHeaders = request.allResponseHeaders();
  if (options.responseHeaders != nullptr) *options.responseHeaders = responseHeaders;
  const int status = request.status();
  if (options.statusCode != nullptr) *options.statusCode = status;

  // Cookies belong to the host that set them: a reply from another host, at
  // the end of a redirect, sets none for the address asked. Hosts compare as
  // the address parser gives them, so a name beyond GBK stays itself.
  const bool sameHost = hostOf(wireAddress(url)) == hostOf(request.responseUrl());
  Text received = sameHost ? collectSetCookies(responseHeaders) : Text();
  if (options.autoMergeCookies && options.cookies != nullptr) {
    // With merging, the reported cookies combine those the caller sent with the new ones, by
    // mergeCookies' rules.
    received = mergeCookies(*options.cookies, received);
  }
  if (options.receivedCookies != nullptr) *options.receivedCookies = received;

  // This drops the call's reference; a caller's object lives on in the caller's copy.
  request.release();
  return body;
}

}  // namespace vendrake
