// Every record of a listing names its comment's own author. A comment that
// mentions someone carries the mentioned account's member block after its
// message; the listing must never put the next comment under that account.
// Expected accounts come from a JSON parser (tests/fixtures/accounts.py).

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/comment_collection.h"
#include "app/response_text.h"
#include "bench/reply_generator.h"
#include "pattern/regex_object.h"
#include "runtime/codepage.h"
#include "tests/support/fixtures.h"

namespace vendrake {
namespace {

// ID, name and sex of each record, tab-separated, in UTF-8.
using Accounts = std::vector<std::string>;

// The accounts of the listing the program makes of a reply body: its ID,
// name and sex lines, read back from the listing itself.
Accounts listedAccounts(const std::string& body) {
  RegexObject regex;
  regex.create(commentPattern(), utf8ToLocal(toText(ByteArray(body))));
  Text listing;
  for (int i = 1; i <= regex.matchCount(); ++i) appendCommentBlock(listing, regex, i);

  const std::string idLabel = "账户ID:";
  const std::string nameLabel = "账户名称:";
  const std::string sexLabel = "性别:";
  Accounts accounts;
  std::string line;
  std::istringstream lines(utf8FromText(listing));
  std::string account;
  while (std::getline(lines, line, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with(idLabel)) {
      account = line.substr(idLabel.size());
    } else if (line.starts_with(nameLabel)) {
      account += '\t';
      account += line.substr(nameLabel.size());
    } else if (line.starts_with(sexLabel)) {
      accounts.push_back(account + "\t" + line.substr(sexLabel.size()));
    }
  }
  return accounts;
}

// The expected lines, passed through GBK as the listing is (a character GBK
// lacks reads "?").
Accounts expectedAccounts(const std::string& file) {
  Accounts accounts;
  std::istringstream lines(file);
  std::string line;
  while (std::getline(lines, line)) accounts.push_back(utf8FromText(gbk(line)));
  return accounts;
}

TEST(CommentAccountsTest, EveryFixtureRecordIsListedUnderItsOwnAuthor) {
  int fixtures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VENDRAKE_FIXTURES)) {
    if (entry.path().extension() != ".json") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ++fixtures;
    std::filesystem::path accounts = entry.path();
    accounts.replace_extension(".accounts");
    ASSERT_TRUE(std::filesystem::exists(accounts))
        << "run tests/fixtures/accounts.py for a new fixture";
    EXPECT_EQ(listedAccounts(readFixture(name)),
              expectedAccounts(readFixture(accounts.filename().string())));
  }
  EXPECT_GE(fixtures, 4);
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
    const bench::GeneratedReply reply = bench::generateReply(seed, 300 * 1024);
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
