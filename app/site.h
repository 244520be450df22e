#pragma once

// Where the site lives: the hosts and paths the program asks and links to.
// The one place to change when the site moves.
//
//   readCookieFile(file, kCommentApiHost, kCommentApiPath, now, error);

namespace vendrake {

// Host names of the site's comment-list interface and user-space pages.
inline constexpr char kCommentApiHost[] = "api.bilibili.com";
inline constexpr char kUserSpaceHost[] = "space.bilibili.com";
// The path of the comment-list request, before its query.
inline constexpr char kCommentApiPath[] = "/x/v2/reply";
// A user's space is this address followed by the account ID.
inline constexpr char kUserSpaceBaseAddress[] = "https://space.bilibili.com/";

// The login by QR code, the browser identifiers a login goes with, the check
// of a login and its end.
inline constexpr char kPassportHost[] = "passport.bilibili.com";
inline constexpr char kQrGenerateAddress[] =
    "https://passport.bilibili.com/x/passport-login/web/qrcode/generate";
inline constexpr char kQrPollAddress[] =
    "https://passport.bilibili.com/x/passport-login/web/qrcode/poll?qrcode_key=";
inline constexpr char kFingerAddress[] = "https://api.bilibili.com/x/frontend/finger/spi";
inline constexpr char kNavAddress[] = "https://api.bilibili.com/x/web-interface/nav";
inline constexpr char kLogoutAddress[] = "https://passport.bilibili.com/login/exit/v2";
// The domain the site's login cookies are set for.
inline constexpr char kSiteCookieDomain[] = "bilibili.com";
// The page the login requests say they come from, as a browser's would.
inline constexpr char kSiteReferer[] = "https://www.bilibili.com/";

}  // namespace vendrake
