#pragma once

// The program's one job: fetch one page of a video's comments, pick each
// comment record out of the reply and list it in the window.

#include "app/site.h"
#include "runtime/text.h"

namespace vendrake {

class MainWindow;
class RegexObject;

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

// Appends the six labelled lines of match matchNumber (1-based) to listing.
void appendCommentBlock(Text& listing, const RegexObject& regex, int matchNumber);

// Collects the current comment page of the video typed into the window and
// lists it there, and returns when it is done. While the request waits, the
// window keeps painting and shows the busy cursor; the user's input stays
// queued until the page ends, so no second run, edit or close can come in
// between. A page whose request failed is not skipped: the window then shows
// why, and keeps the page number so that the next click asks for the same
// page again.
void collectCommentPage(MainWindow& window);

}  // namespace vendrake
