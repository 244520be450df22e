#pragma once

// The program's one job: fetch one page of a video's comments, pick each
// comment record out of the reply and list it in the window. The page's own
// work lies in app/comment_page.h; here it meets the window.

#include "app/collection_job.h"
#include "app/comment_page.h"

namespace vendrake {

class MainWindow;

// Collects the current comment page of the video typed into the window and
// lists it there, and returns when it is done. The request and the reading of
// its reply run on a worker thread while the window keeps painting and shows
// the busy cursor; the user's input stays held until the page ends, so no
// second run or edit can come in between, and closing the window ends the
// program at once. A page that was not listed (no reply, a refusal, a page
// the site did not serve, the end of the comments) is not skipped: the window
// then shows why, and keeps the page number so that the next click asks for
// the same page again. With a save file chosen, a page that lists records
// goes to it before it shows; one that cannot be written shows with a note
// after the listing and keeps its page number too. A comment the file holds
// already is not written again, and the page's closing note says how many
// were left out. A press with the page number at 1 for a video the file
// holds pages of starts after the highest of them, saying so on the box's
// first line. Returns what the page came to (failed, listing nothing, when
// another run was going on).
PageReport collectCommentPage(MainWindow& window);

// Shows a page's outcome in the window: one progress caption per record, then
// the next page number and the button's caption when the page advances, and
// the page's text in outputBox. The text's document is made on a worker
// thread while the captions go up in short runs, so that a page of a million
// records never holds the window for long; input stays held meanwhile, as
// while the page loads.
void showCommentPage(MainWindow& window, const CommentPage& page);

}  // namespace vendrake
