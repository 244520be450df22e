// Every record of a listing names its comment's own author. A comment that
// mentions someone carries the mentioned account's member block after its
// message; the listing must never put the next comment under that account.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/comment_page.h"
#include "bench/reply_generator.h"
#include "runtime/codepage.h"
#include "tests/support/fixtures.h"

namespace vendrake {
namespace {

// ID, name and sex of each record, tab-separated, in UTF-8.
using Accounts = std::vector<std::string>;

Accounts listedAccounts(const std::string& body) {
  Accounts accounts;
  for (const CommentRecord& record : readCommentPage(ByteArray(body), 200, 1, false).records) {
    accounts.push_back(utf8FromText(record.accountId) + "\t" + utf8FromText(record.accountName) +
                       "\t" + utf8FromText(record.sex));
  }
  return accounts;
}

TEST(CommentAccountsTest, ACommentAfterAMentionKeepsItsAuthor) {
  // The first comment answers 丙丁, whose member block follows its message;
  // the nested reply after it is 戊己's, the next comment 庚辛's.
  const Accounts listed = listedAccounts(readFixture("mention-then-comment.json"));
  EXPECT_EQ(listed, (Accounts{"111\t甲乙\t女", "333\t戊己\t保密", "444\t庚辛\t男"}));
}

TEST(CommentAccountsTest, GeneratedRepliesWithMentionsListEveryAuthor) {
  for (const std::uint32_t seed : {20240601u, 7u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Seed 8 also carries hot comments and a pinned one, which comes first.
    const bench::GeneratedReply reply = bench::generateReply(seed, 300 * 1024, seed == 8u);
    Accounts expected;
    std::size_t mentions = 0;
    for (const bench::GeneratedRecord& record : reply.records) {
      expected.push_back(utf8FromText(gbk(record.mid + "\t" + record.uname + "\t" + record.sex)));
      if (record.message.starts_with("回复 @")) ++mentions;
    }
    EXPECT_GT(mentions, 10u);
    EXPECT_EQ(listedAccounts(reply.json), expected);
  }
}

}  // namespace
}  // namespace vendrake
