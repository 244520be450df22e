/*
 * Checks how ReplyHeaders turns raw reply lines into a status, a reason, shaped header lines, a
 * Location and an ended flag. Lines go in one at a time through readLine, as a transfer would
 * deliver them. The status line resets the state, the header lines that follow accumulate, and a
 * blank line closes the block.
 */
#include "web/reply_headers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Feeds each line to readLine in the order given, so a test row is a whole sequence of reply
// lines.
ReplyHeaders read(const std::vector<std::string>& lines) {
  ReplyHeaders reply;
  for (const std::string& line : lines) reply.readLine(line);
  return reply;
}

TEST(ReplyHeadersTest, StatusComesOnlyFromACompleteStatusLine) {
  struct Case {
    std::string line;
    long status;
    std::string reason;
  };
  // A status needs exactly three digits, a non-empty version after "HTTP/" and one blank before
  // the code. When any of these is wrong the status stays 0, yet the text after the first blank is
  // still kept as the reason: "HTTP/1.1 2000 OK" gives 0 and "OK", and a double blank gives 0 and
  // "200 OK".
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200, "OK"},
      {"HTTP/1.1 404 Not Found", 404, "Not Found"},
      {"HTTP/1.0 302", 302, ""},
      {"HTTP/2 204 ", 204, ""},
      {"HTTP/1.1 20", 0, ""},
      {"HTTP/1.1 2000 OK", 0, "OK"},
      {"HTTP/1.1 2x0 OK", 0, "OK"},
      {"HTTP/ 200 OK", 0, "OK"},
      {"HTTP/1.1", 0, ""},
      {"HTTP/1.1  200 OK", 0, "200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ReplyHeaders reply = read({c.line});
    EXPECT_EQ(reply.status(), c.status);
    EXPECT_EQ(reply.reason(), c.reason);
    // None of these rows has a blank line, so the header block is never closed.
    EXPECT_FALSE(reply.ended());
  }
  // Header lines before any status line give none.
  EXPECT_EQ(read({"Location: /x", ""}).status(), 0);
}

TEST(ReplyHeadersTest, HeaderLinesAreShapedFoldedAndEndedByTheBlankLine) {
  // "X-A:1" gains a blank after the colon, and "X-B:   two  " is trimmed before "  more" joins it
  // with one space. "\t \r\n" adds nothing, and "no colon" is kept verbatim. The line after the
  // blank one is ignored.
  const ReplyHeaders reply =
      read({"HTTP/1.1 301 Moved\r\n", "X-A:1\r\n", "X-B:   two  \r\n", "  more\r\n", "\t \r\n",
            "X-Empty:\r\n", "\tfolded\r\n", "no colon\r\n", "location:  /first \r\n",
            "Location: /second\r\n", "\r\n", "Set-Cookie: trailer=1\r\n"});
  EXPECT_EQ(reply.status(), 301);
  EXPECT_TRUE(reply.ended());
  // The first Location wins, trimmed, and the later one does not replace it.
  EXPECT_EQ(reply.location(), "/first");
  EXPECT_THAT(reply.lines(), ElementsAre("X-A: 1", "X-B: two more", "X-Empty: folded", "no colon",
                                         "location: /first", "Location: /second"));
  // The block joins the stored lines with CRLF and has no trailing separator.
  EXPECT_EQ(reply.block(),
            "X-A: 1\r\nX-B: two more\r\nX-Empty: folded\r\nno colon\r\nlocation: /first\r\n"
            "Location: /second");
}

TEST(ReplyHeadersTest, EachStatusLineStartsTheReplyAfresh) {
  const ReplyHeaders reply =
      read({"HTTP/1.1 100 Continue", "X-Interim: 1", "", "HTTP/1.1 200 OK", "X-Final: 1"});
  EXPECT_EQ(reply.status(), 200);
  EXPECT_FALSE(reply.ended());
  // The interim reply's header and ended flag are gone once the second status line arrives.
  EXPECT_THAT(reply.lines(), ElementsAre("X-Final: 1"));

  // A continuation before any header, or an empty Location, adds nothing.
  const ReplyHeaders bare = read({"HTTP/1.1 302 Found", "Location:", " /x", "Location: /y"});
  EXPECT_EQ(bare.location(), "/y");
  // With no header to continue, the indented line is stored as it stands.
  EXPECT_THAT(read({"HTTP/1.1 200 OK", " folded"}).lines(), ElementsAre(" folded"));

  ReplyHeaders cleared = read({"HTTP/1.1 200 OK", "X: 1", ""});
  cleared.clear();
  EXPECT_EQ(cleared.status(), 0);
  EXPECT_THAT(cleared.lines(), IsEmpty());
  EXPECT_FALSE(cleared.ended());
}

}  // namespace
}  // namespace vendrake
