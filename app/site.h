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

}  // namespace vendrake
