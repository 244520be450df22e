#pragma once

// One comment page from the reply's body to what the window shows: the
// reply's own verdict read as JSON, the comment records picked out of the part
// of the body that holds the page's comments, their fields decoded, and the
// text for outputBox. No toolkit here: the window runs it on a worker thread
// together with the request, and the tests and benchmarks call it directly.
//
//   CommentPage page = fetchCommentPage(address, options, 2);
//   if (page.advances) ...  // show page.output, move on to page 3

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/comment_record.h"
#include "runtime/text.h"
#include "web/web_request.h"

namespace vendrake {

// The pattern whose four groups are account ID, account name, sex and comment
// text of one record. It starts at the author's own "member" block: a comment
// that mentions someone carries that account's bare {"mid",...} block among
// its content's members, and a match starting there would list the next
// comment under the mentioned account. It ends at the comma after the
// message's closing quote: a message holding an escaped quote followed by a
// comma is cut after that backslash, as the site's replies have always been
// read.
inline constexpr char kCommentPattern[] =
    R"re("member":{"mid":"(.*?)","uname":"(.*?)","sex":"(.*?)",.*?":{"message":"(.*?)",)re";
const Text& commentPattern();

// What a page turned out to be.
enum class PageVerdict {
  // Its records are listed (possibly none) and the page number moves on.
  listed,
  // The site answered with a code other than 0.
  refused,
  // The site handed another page (or none) than the one asked for.
  notServed,
  // The page lies past the video's last comment.
  pastLastPage,
  // No reply, a reply whose HTTP status is not 2xx, or one that begins as
  // the comment list's JSON but is not whole JSON (cut or damaged).
  requestFailed,
  // Not the comment list's JSON with a code and data.page: listed the old
  // way, every record of the whole body, and the page number moves on.
  notOfThisShape,
};

struct CommentPage {
  PageVerdict verdict = PageVerdict::requestFailed;
  // In listing order, numbered from 1 there.
  std::vector<CommentRecord> records;
  // The whole text for outputBox: heading, then the listing and closing note
  // or the note that says why nothing is listed.
  Text output;
  // Whether the page number moves on to the next page.
  bool advances = false;
  // The reply's HTTP status (0: no reply) and, where its JSON said them, its
  // code and the video's comments and page size (else 0).
  int statusCode = 0;
  std::int64_t code = 0;
  std::int64_t commentCount = 0;
  std::int64_t pageSize = 0;
};

// The page as the reply body tells it. statusCode is the reply's HTTP status
// (0: no reply); pageAsked is the page number the request carried; withLogin
// says whether the request carried the user's login cookies (the note of a
// page not served then suggests no login). The body's storage is reused.
CommentPage readCommentPage(ByteArray&& body, int statusCode, int pageAsked, bool withLogin);

// A page of one thread's replies, read with the same pattern and field rules
// as a comment page: the records of data.replies only (data.root, the
// thread's first comment, is not listed), and what data.page says.
struct ReplyList {
  std::int64_t code = 0;
  std::string message;  // UTF-8
  std::int64_t pageNumber = 0;
  std::int64_t pageSize = 0;
  std::int64_t count = 0;
  std::vector<CommentRecord> records;
};

// The list, or none when body is not JSON from end to end with an integer
// code (and, for code 0, a data.page of three integers). The body's storage
// is reused.
std::optional<ReplyList> readReplyList(ByteArray&& body);

// A page not served because the login that went with it has ended.
CommentPage loginEndedPage();

// Sends the comment request and reads its reply: the whole of a page's work,
// for a worker thread. options.statusCode is not written: the page reads the
// status itself.
CommentPage fetchCommentPage(const Text& address, WebRequestOptions options, int pageAsked);

// A captured field as the comment reads: \" \\ \/ \b \f \t decoded, \n, \r
// and \r\n each a line break ("\r\n"), \uXXXX (a surrogate pair as one
// character) in GBK or "?" where GBK lacks it, a lone surrogate "?". An
// escape that is cut or unknown, and \u0000 (Text holds no byte 0), stay as
// they are. field is GBK.
Text decodeJsonEscapes(Text field);

// The note that closes a listed page's text.
const Text& pageClosingNote();

// Appends the six labelled lines of the record numbered number (1-based) to
// listing.
void appendCommentBlock(Text& listing, const CommentRecord& record, int number);

}  // namespace vendrake
