/*
 * Tests a store that writes a site's login cookies and an account name into a folder of their own
 * and reads them back. Each fixture test gets a fresh folder from mkdtemp under /tmp, which
 * TearDown removes with whatever a test left in it. The tests check modes and file names, the
 * Netscape cookie text written, that the --cookies reader and the store's own load agree, which
 * broken files count as unreadable, that a save failing on a full disk leaves the old files whole,
 * and how the default folder follows XDG_CONFIG_HOME.
 */
#include "app/login_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cookie_file.h"
#include "app/site.h"
#include "tests/support/small_file_system.h"

namespace vendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

// A fixed clock in seconds, so kNow + 1000 is live and an expiry of 1000 is long past in every
// test.
constexpr std::int64_t kNow = 1'800'000'000;

// Every test cookie has path "/" and is secure; only domain, subdomain flag, name, value and
// expiry vary.
SiteCookie cookie(const char* domain, bool subdomains, const char* name, const char* value,
                  std::int64_t expiry) {
  return {.domain = domain,
          .includeSubdomains = subdomains,
          .path = "/",
          .secure = true,
          .expiry = expiry,
          .name = name,
          .value = value};
}

// Three cookies live until kNow + 1000 and buvid3 has expiry 0. The expected file writes a
// subdomain cookie as ".bilibili.com TRUE" and the host-only one without the dot and with FALSE.
const std::vector<SiteCookie> kLogin = {
    cookie("bilibili.com", true, "SESSDATA", "secret%2Cvalue", kNow + 1000),
    cookie("bilibili.com", true, "bili_jct", "csrf0", kNow + 1000),
    cookie("passport.bilibili.com", false, "passport_only", "p", kNow + 1000),
    cookie("bilibili.com", true, "buvid3", "b3", 0),
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Keeps all permission bits, setuid, setgid and sticky included, and gives -1 when stat fails, so
// a missing file never matches 0600.
int modeOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return -1;
  return static_cast<int>(status.st_mode & 07777);
}

// directory_iterator gives no fixed order, so the names are sorted for ElementsAre. A missing
// folder makes the iterator throw.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class LoginStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of this writable array in place.
    char pattern[] = "/tmp/vendrake-login-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string root_;
};

TEST_F(LoginStoreTest, StoresTheLoginForTheUserAloneAndReadsItBackAsACookieFile) {
  const LoginStore store(root_ + "/config/vendrake");
  // Modes come from creation, not from the user's mask.
  const mode_t mask = ::umask(0);
  const std::string why = store.save(kLogin, "测试用户");
  ::umask(mask);
  // An empty reason means the save succeeded; anything else is shown by the failed assertion.
  ASSERT_THAT(why, IsEmpty());

  EXPECT_EQ(modeOf(store.folder()), 0700);
  EXPECT_EQ(modeOf(store.cookieFile()), 0600);
  EXPECT_EQ(modeOf(store.folder() + "/login-account.txt"), 0600);
  // Exactly the two files remain: nothing else is left in the folder.
  EXPECT_THAT(namesIn(store.folder()), ElementsAre("login-account.txt", "login-cookies.txt"));
  EXPECT_EQ(store.cookieFile(), root_ + "/config/vendrake/login-cookies.txt");
  // The expiry 1800001000 is kNow + 1000; buvid3's 0 is written as it was given.
  EXPECT_EQ(contentOf(store.cookieFile()),
            "# Netscape HTTP Cookie File\n"
            ".bilibili.com\tTRUE\t/\tTRUE\t1800001000\tSESSDATA\tsecret%2Cvalue\n"
            ".bilibili.com\tTRUE\t/\tTRUE\t1800001000\tbili_jct\tcsrf0\n"
            "passport.bilibili.com\tFALSE\t/\tTRUE\t1800001000\tpassport_only\tp\n"
            ".bilibili.com\tTRUE\t/\tTRUE\t0\tbuvid3\tb3\n");

  // The reader of --cookies reads it as the comment request carries it.
  std::string error;
  // The expected header lacks passport_only, whose domain is host-only, and keeps buvid3 despite
  // its expiry of 0.
  const std::optional<Text> fromReader =
      readCookieFile(store.cookieFile(), kCommentApiHost, kCommentApiPath, kNow, error);
  ASSERT_TRUE(fromReader) << error;
  EXPECT_EQ(fromReader->view(), "SESSDATA=secret%2Cvalue; bili_jct=csrf0; buvid3=b3");

  // load must give the same header as the --cookies reader, and the account name as saved.
  const StoredLogin login = store.load(kNow);
  ASSERT_TRUE(login.cookies);
  EXPECT_EQ(login.cookies->view(), fromReader->view());
  EXPECT_EQ(login.accountName, "测试用户");
  EXPECT_FALSE(login.unreadable);
  // For kLogoutAddress the expected header also carries passport_only, so the header depends on
  // the address asked for.
  EXPECT_EQ(store.cookieHeaderFor(kLogoutAddress, kNow),
            "SESSDATA=secret%2Cvalue; bili_jct=csrf0; passport_only=p; buvid3=b3");

  // The folder stays after remove: namesIn would throw on a missing folder.
  store.remove();
  EXPECT_THAT(namesIn(store.folder()), IsEmpty());
  // A removed login is simply absent, not unreadable.
  EXPECT_FALSE(store.load(kNow).cookies);
  EXPECT_FALSE(store.load(kNow).unreadable);
}

TEST_F(LoginStoreTest, OnlyAFileThatCannotBeReadCountsAsUnreadable) {
  const std::string folder = root_ + "/vendrake";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string file = folder + "/login-cookies.txt";
  // An empty content means no file is written at all, the missing case.
  struct {
    const char* name;
    std::optional<std::string> content;  // none: a folder in the file's place
    bool unreadable;
  } const cases[] = {
      {"missing", "", false},
      {"malformed", ".bilibili.com\tTRUE\t/\n", true},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), true},
      {"all expired", ".bilibili.com\tTRUE\t/\tTRUE\t1000\tSESSDATA\tx\n", false},
      {"only the identifiers left",
       ".bilibili.com\tTRUE\t/\tTRUE\t1000\tSESSDATA\tx\n"
       ".bilibili.com\tTRUE\t/\tFALSE\t0\tbuvid3\tb3\n",
       false},
      {"another site's only", ".example.com\tTRUE\t/\tTRUE\t0\tSESSDATA\tx\n", false},
      {"a folder", std::nullopt, true},
  };
  // Each case starts from nothing at the path, so a file or folder from the case before cannot
  // leak into it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file);
    if (!c.content) {
      fs::create_directory(file);
    } else if (!c.content->empty()) {
      std::ofstream(file, std::ios::binary) << *c.content;
    }
    // Expired cookies, or only another site's, count as a readable file holding no login; only
    // malformed, binary and folder cases are unreadable.
    const StoredLogin login = LoginStore(folder).load(kNow);
    EXPECT_FALSE(login.cookies);
    EXPECT_EQ(login.unreadable, c.unreadable);
  }
}

TEST_F(LoginStoreTest, AFullDiskLeavesTheOldLoginWhole) {
  SmallFileSystem small;
  // Tests that cannot mount the small file system are skipped, not failed.
  if (const std::string why = small.mount(root_); !why.empty()) GTEST_SKIP() << why;
  const LoginStore store(small.inside("vendrake"));
  ASSERT_THAT(store.save(kLogin, "old"), IsEmpty());
  const std::string old = contentOf(store.cookieFile());
  // The disk fills only after the first save, so the old login is on it whole.
  small.fill();

  std::vector<SiteCookie> bigger = kLogin;
  // An 8000-byte value makes the new cookie file larger than any space left.
  bigger[0].value = std::string(8000, 'n');
  const std::string why = store.save(bigger, "new");
  // The reason carries the system's message and never the cookie value itself.
  EXPECT_THAT(why, HasSubstr("No space left on device"));
  EXPECT_THAT(why, Not(HasSubstr("nnnn")));
  // The old cookie file, the old account name and only the two files remain.
  EXPECT_EQ(contentOf(store.cookieFile()), old);
  EXPECT_THAT(namesIn(store.folder()), ElementsAre("login-account.txt", "login-cookies.txt"));
  EXPECT_EQ(store.load(kNow).accountName, "old");
}

TEST(LoginStoreFolderTest, FollowsTheConfigurationFolderOfTheDesktop) {
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  // The value is copied, since a later setenv may invalidate the pointer getenv gave.
  const std::optional<std::string> config =
      savedConfig ? std::optional<std::string>(savedConfig) : std::nullopt;
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  struct {
    const char* config;
    std::string folder;
  } const cases[] = {{"/x/conf", "/x/conf/vendrake"},
                     {nullptr, home + "/.config/vendrake"},
                     {"", home + "/.config/vendrake"},
                     {"relative", home + "/.config/vendrake"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "unset");
    if (c.config) {
      ::setenv("XDG_CONFIG_HOME", c.config, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(LoginStore::defaultFolder(), c.folder);
  }
  // The variable is put back as found, so later tests see the user's own setting.
  if (config) {
    ::setenv("XDG_CONFIG_HOME", config->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace vendrake
