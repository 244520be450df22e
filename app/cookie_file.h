#pragma once

// The user's own login cookies, read from a cookie file in the Netscape
// format into the cookie text a request to the site carries.
//
//   std::string error;
//   const std::optional<Text> cookies =
//       readCookieFile("cookies.txt", kCommentApiHost, kCommentApiPath, std::time(nullptr), error);
//   if (!cookies) std::cerr << "vendrake: " << error << "\n";
//
// The format is the one browsers' export tools, curl and yt-dlp write: one
// cookie a line, seven tab-separated fields (domain, include-subdomains flag,
// path, secure flag, expiry in seconds since 1970, 0 or empty for a session
// cookie, name, value); '#' starts a comment, except the "#HttpOnly_" prefix,
// which marks a cookie line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/text.h"

namespace vendrake {

// The cookies of fileName that a request to host and path carries at time now
// (seconds since 1970), as cookie text "name=value; name=value" in the file's
// order: those whose domain and path cover the request and which have not
// expired (a session cookie is kept). Host comparison ignores letter case.
// Every request of the program is https, so secure cookies go along.
//
// nullopt, with error set to one line naming the file (and the line where
// there is one), when the file cannot be read, a line is malformed, a cookie
// for the request holds what a Cookie header cannot carry, or no cookie is
// left for the request. Other sites' cookies may hold anything. The line
// never quotes the file's content: it may hold the user's login.
std::optional<Text> readCookieFile(const std::string& fileName, std::string_view host,
                                   std::string_view path, std::int64_t now, std::string& error);

// The same for content already read, with fileName only to name it in error.
// nothingLeft, when given, tells a well-formed content without a cookie left
// for the request (all expired, or none for the host) from a malformed one.
std::optional<Text> readCookieText(std::string_view content, const std::string& fileName,
                                   std::string_view host, std::string_view path, std::int64_t now,
                                   std::string& error, bool* nothingLeft = nullptr);

}  // namespace vendrake
