/*
 * Checks the address helpers from the outside: wireAddress either percent-encodes an http or https
 * address for sending or refuses it with the empty text. originOf, hostOf and schemeOf reduce an
 * address to lowercase parts. redirectTarget resolves a Location value against the current
 * address. refererAddress and refererOrigin strip credentials and fragment for the Referer header.
 * Each table case runs under SCOPED_TRACE, so a failure names the input that caused it.
 */
#include "web/wire_address.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/codepage.h"

namespace vendrake {
namespace {

TEST(WireAddressTest, AddressIsEncodedOrRefused) {
  struct Case {
    std::string url;
    std::string wire;
  };
  // An empty wire means refusal. That covers a scheme other than http or https, a CR LF pair or
  // DEL inside the address, and text with no scheme at all. Bytes beyond ASCII are not refused;
  // they come out as percent escapes of their converted form.
  const Case cases[] = {
      {"https://a.test/x?q=1#f", "https://a.test/x?q=1#f"},
      {"HTTP://a.test/a b\"<>\\^`{|}", "HTTP://a.test/a%20b%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"https://a.test/\xC6\xC0", "https://a.test/%E8%AF%84"},
      {"ftp://a.test/", ""},
      {"https://a.test/\r\nX: 1", ""},
      {"https://a.test/\x7F", ""},
      {"a.test", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(wireAddress(Text(c.url)), c.wire);
  }
}

TEST(WireAddressTest, OriginsHostsAndRedirectTargets) {
  // An origin is scheme, host and port, each followed by a blank. It is lowercased, drops the user
  // part and fills in the scheme's default port, so an explicit :443 and no port compare equal.
  EXPECT_EQ(originOf("https://User@A.Test/x"), "https a.test 443 ");
  EXPECT_EQ(originOf("HTTP://a.test:8080"), "http a.test 8080 ");
  EXPECT_EQ(originOf("https://a.test:443/"), originOf("https://a.test/"));
  EXPECT_NE(originOf("https://a.test/"), originOf("http://a.test/"));
  EXPECT_EQ(originOf("not an address"), "");
  EXPECT_EQ(hostOf("https://u:p@API.Bilibili.com:8443/x"), "api.bilibili.com");
  EXPECT_EQ(schemeOf("HTTPS://a.test/"), "https");

  struct Case {
    std::string location;
    std::string target;
  };
  // The base carries port 8443 and directory /dir, so a rooted path keeps the port and a bare name
  // lands in /dir. "//" takes only the base's scheme. Unlike wireAddress, an ftp target is passed
  // through as written.
  const Case cases[] = {
      {"/b?c=1", "https://a.test:8443/b?c=1"}, {"next", "https://a.test:8443/dir/next"},
      {"//b.test/x", "https://b.test/x"},      {"http://b.test/a b", "http://b.test/a%20b"},
      {"ftp://b.test/", "ftp://b.test/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(redirectTarget("https://a.test:8443/dir/page", c.location), c.target);
  }
  EXPECT_EQ(redirectTarget("no address", "/x"), "");
}

// The whole address keeps everything else as written (no '/' added, blanks and
// characters beyond ASCII as they are): it is the default Referer as well.
TEST(WireAddressTest, RefererFormsLeaveOutCredentialsAndFragment) {
  struct Case {
    std::string address;
    std::string whole;
  };
  const Case cases[] = {
      {"https://u:p@a.test:8443/x?q=a@b#frag", "https://a.test:8443/x?q=a@b"},
      {"https://user@a.test?mail=a@b", "https://a.test?mail=a@b"},
      {"https://a.test/@x?m=a@b/c#f@g", "https://a.test/@x?m=a@b/c"},
      {"https://u@v@a.test/评论 1", "https://a.test/评论 1"},
      {"nothing#f", "nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(refererAddress(c.address), c.whole);
  }
  EXPECT_EQ(refererOrigin("https://u:p@a.test:8443/x?q=1#f"), "https://a.test:8443/");
  EXPECT_EQ(refererOrigin("HTTP://a.test/x"), "http://a.test/");
  EXPECT_EQ(refererOrigin("nothing"), "");
}

}  // namespace
}  // namespace vendrake
