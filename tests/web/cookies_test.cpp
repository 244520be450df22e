#include "web/cookies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/codepage.h"
#include "tests/support/text_items.h"

namespace vendrake {
namespace {

TextArray listOf(std::initializer_list<const char*> items) {
  TextArray list;
  for (const char* item : items) appendItem(list, Text(item));
  return list;
}

TEST(MergeCookiesTest, MergesAndWritesBackBothArguments) {
  struct Case {
    Text sent;
    Text received;
    Text merged;
    Text receivedAfter;
  };
  const Case cases[] = {
      {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1", "b=3;c=4"},
      {"", "x=1", "x=1", "x=1"},
      {"", "", "", ""},
      {"a = 1", "", "a=1", ""},
      {gbk("a=1;　b = 2"), "", "a=1; b=2", ""},
      // Only blanks go; a tab is not one.
      {"a=\t1", "", "a=\t1", ""},
      // Names are case-sensitive.
      {"A=1", "a=2", "a=2; A=1", "a=2"},
      // Of several sent items with one name only the first survives ...
      {"a=1;a=2", "", "a=1", ""},
      // ... while received items with one name all stay, repetitions once.
      {"a=1", "a=2; a=3", "a=2; a=3", "a=2;a=3"},
      {"k=v", "k=w; k=w", "k=w", "k=w;k=w"},
      {"flag; a=1", "flag", "flag; a=1", "flag"},
      // Empty items: a trailing one vanishes, one inside survives.
      {"a=1;", "", "a=1", ""},
      {"a=1;;b=2", "", "a=1; ; b=2", ""},
      {"a=1;;;b=2", "", "a=1; ; b=2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "sent '" << c.sent.view() << "' received '" << c.received.view() << "'");
    Text sent = c.sent;
    Text received = c.received;
    const Text merged = mergeCookies(sent, received);
    EXPECT_EQ(merged.view(), c.merged.view());
    EXPECT_EQ(sent.view(), c.merged.view());
    EXPECT_EQ(received.view(), c.receivedAfter.view());
  }
}

TEST(MergeCookiesTest, DropsDeletionMarkersAndTheCookiesTheyName) {
  struct Case {
    Text sent;
    Text received;
    Text merged;
  };
  const Case cases[] = {
      {"a=1", "a=deleted", ""},
      {"a=deleted", "", ""},
      {"s=1; t=2", "t=deleted; u=3", "u=3; s=1"},
      {"=deleted; a=1", "", "a=1"},
      // The marker is the exact, case-sensitive value ending.
      {"a=Deleted", "", "a=Deleted"},
      {"a=undeleted", "", "a=undeleted"},
      {"deleted", "", "deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "sent '" << c.sent.view() << "' received '" << c.received.view() << "'");
    Text sent = c.sent;
    Text received = c.received;
    EXPECT_EQ(mergeCookies(sent, received).view(), c.merged.view());
  }
}

TEST(CookieNameTest, TakesTheTrimmedTextBeforeTheFirstEquals) {
  struct Case {
    Text item;
    Text name;
  };
  const Case cases[] = {
      {"a=1", "a"}, {" a =1", "a"}, {"a=b=c", "a"}, {"flag", "flag"},
      {" x ", "x"}, {"=v", ""},     {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item.view());
    EXPECT_EQ(cookieName(c.item).view(), c.name.view());
  }
}

TEST(CookieListTest, FindsItemsAndNamesExactly) {
  const TextArray list = listOf({"a=1", " b =2", "c", "a=1", ""});
  EXPECT_TRUE(hasCookieNamed(list, "a"));
  EXPECT_TRUE(hasCookieNamed(list, "b"));
  EXPECT_TRUE(hasCookieNamed(list, "c"));
  EXPECT_TRUE(hasCookieNamed(list, ""));
  EXPECT_FALSE(hasCookieNamed(list, "A"));
  EXPECT_FALSE(hasCookieNamed(list, "a=1"));
  EXPECT_FALSE(hasCookieNamed(TextArray(), ""));

  EXPECT_EQ(findInList(list, "a=1"), 1);
  EXPECT_EQ(findInList(list, "c"), 3);
  EXPECT_EQ(findInList(list, ""), 5);
  EXPECT_EQ(findInList(list, "b=2"), -1);
  EXPECT_EQ(findInList(list, "A=1"), -1);
  EXPECT_EQ(findInList(TextArray(), ""), -1);
}

TEST(RemoveDuplicatesTest, KeepsTheFirstOfEachPieceInOrder) {
  struct Case {
    Text text;
    Text delimiter;
    bool splitMode;
    Text expected;
  };
  const Case cases[] = {
      {"x; y; x", "; ", true, "x; y"},
      {"", "; ", true, ""},
      {"a; ; ; b", "; ", true, "a; ; b"},
      {"A;a;A;a", ";", true, "A;a"},
      {"x; y; x", "", true, "x; y; x"},
      {"aab", ",", false, "a,b"},
      {"abab", ", ", false, "a, b"},
      {"", ",", false, ""},
      {gbk("中中a\r\n\r\n\r"), "|", false, gbk("中|a|\r\n|\r")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.view());
    EXPECT_EQ(removeDuplicates(c.text, c.delimiter, c.splitMode).view(), c.expected.view());
  }
}

TEST(SplitCharactersTest, CutsDoubleByteCharactersAndLineBreaksAsOnePiece) {
  struct Case {
    Text text;
    std::vector<std::string> pieces;
  };
  const std::string middle(gbk("中").view());
  const Case cases[] = {
      {gbk("a中\r\nb"), {"a", middle, "\r\n", "b"}},
      {"", {}},
      {"ab\r", {"a", "b", "\r"}},
      {"\r\r\n", {"\r", "\r\n"}},
      {"\n\r", {"\n", "\r"}},
      // 128 stays a single byte here; 129 and above lead a pair, except last.
      {"\x80"
       "A",
       {"\x80", "A"}},
      {"\x81"
       "A",
       {"\x81"
        "A"}},
      {"a\x81", {"a", "\x81"}},
      {"\xfe\r\n", {"\xfe\r", "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text.view())));
    TextArray items = listOf({"stale"});
    EXPECT_EQ(splitCharacters(c.text, items), static_cast<int>(c.pieces.size()));
    EXPECT_EQ(itemsOf(items), c.pieces);
  }
}

}  // namespace
}  // namespace vendrake
