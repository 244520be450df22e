/*
 * Tests QrLogin, the step-by-step login flow, against ScriptedSite, which answers each URL from a
 * queue and records every request. start() fetches the generate address and yields the code text;
 * each poll() fetches the poll URL built from the key and turns the reply into a state and a
 * status line. A confirmed login then fetches the finger address and the nav check, with the
 * gathered cookies sent only on the nav request. The clock is fixed, so every expiry is an exact
 * number. The file also tests the Set-Cookie parser, the logout request and the real fetcher
 * against a local HTTPS server.
 */
#include "app/qr_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/site.h"
#include "tests/support/local_server_suite.h"
#include "web/request_object.h"

namespace vendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fixed clock; a Max-Age expiry is this plus the age, e.g. 15552000 gives kNow + 15552000.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 24 * 60 * 60;
constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
constexpr char kTicketUrl[] =
    "https://passport.bilibili.com/h5-app/passport/login/scan?navhide=1&qrcode_key="
    "0123456789abcdef0123456789abcdef&from=";
// The poll URL is the poll address with the key appended, so the key from generate must carry over
// into poll.
const std::string kPollUrl = std::string(kQrPollAddress) + kKey;

LoginReply json(const std::string& body, const std::string& headers = {}) {
  return {200, headers, body};
}
LoginReply pollState(int state, const std::string& url = {}, const std::string& headers = {}) {
  return json(R"({"code":0,"message":"0","data":{"url":")" + url +
                  R"(","refresh_token":"","timestamp":0,"code":)" + std::to_string(state) +
                  R"(,"message":"x"}})",
              headers);
}
const LoginReply kGenerated = json(std::string(R"({"code":0,"message":"0","data":{"url":")") +
                                   kTicketUrl + R"(","qrcode_key":")" + kKey + R"("}})");
const LoginReply kIdentifiers =
    json(R"({"code":0,"message":"ok","data":{"b_3":"B3-ID-infoc","b_4":"B4-ID"}})");
const LoginReply kNavLoggedIn =
    json(R"({"code":0,"message":"0","data":{"isLogin":true,"uname":"测试用户","mid":42}})");

// Header names come in three letter cases to show matching ignores case; SESSDATA's Expires date
// converts to 1956528000, and a Domain with or without a leading dot still covers subdomains.
const std::string kLoginHeaders =
    "Content-Type: application/json\r\n"
    "Set-Cookie: SESSDATA=abc%2C1815552000%2Cdef; Path=/; Domain=bilibili.com; "
    "Expires=Thu, 01 Jan 2032 00:00:00 GMT; HttpOnly; Secure\r\n"
    "set-cookie: bili_jct=0f0f0f; Path=/; Domain=.bilibili.com; Max-Age=15552000\r\n"
    "SET-COOKIE: DedeUserID=42; Path=/; Domain=bilibili.com; Max-Age=15552000\r\n"
    "Set-Cookie: DedeUserID__ckMd5=aa11; Path=/; Domain=bilibili.com; Max-Age=15552000\r\n"
    "Set-Cookie: sid=s1d; Path=/; Domain=bilibili.com; Max-Age=15552000";

// The site as a script: each address answers its replies in turn, the last
// one again and again; every request is kept.
struct ScriptedSite {
  // One queue per exact URL; a URL with no queue gets one made, empty, on first use.
  std::map<std::string, std::deque<LoginReply>> replies;
  std::vector<LoginRequest> requests;

  LoginFetcher fetcher() {
    // The lambda keeps this, so the ScriptedSite must outlive any QrLogin built on its fetcher.
    return [this](const LoginRequest& request) {
      requests.push_back(request);
      std::deque<LoginReply>& queue = replies[request.url];
      // An empty queue answers a default LoginReply, which the failure cases show is read as no
      // reply from the server.
      if (queue.empty()) return LoginReply{};
      LoginReply reply = queue.front();
      // The last reply stays, so a single scripted reply answers every later request too.
      if (queue.size() > 1) queue.pop_front();
      return reply;
    };
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> all;
    for (const LoginRequest& request : requests) all.push_back(request.url);
    return all;
  }
};

QrLogin makeLogin(ScriptedSite& site) {
  return QrLogin(site.fetcher(), [] { return kNow; });
}

// Builds an expected cookie with domain bilibili.com covering subdomains and path /.
SiteCookie siteCookie(const char* name, const char* value, std::int64_t expiry,
                      bool secure = false) {
  return {.domain = "bilibili.com",
          .includeSubdomains = true,
          .path = "/",
          .secure = secure,
          .expiry = expiry,
          .name = name,
          .value = value};
}

TEST(QrLoginTest, WalksFromTheCodeThroughScanningToAConfirmedLogin) {
  ScriptedSite site;
  site.replies[kQrGenerateAddress] = {kGenerated};
  site.replies[kPollUrl] = {
      pollState(86101), pollState(86090), pollState(86090),
      pollState(0, "https://passport.biligame.com/x/ticket?t=1", kLoginHeaders)};
  site.replies[kFingerAddress] = {kIdentifiers};
  site.replies[kNavAddress] = {kNavLoggedIn};
  QrLogin login = makeLogin(site);

  // Only start() and renewals hand out code text; plain polls leave qrText empty.
  const QrLoginStatus first = login.start();
  EXPECT_EQ(first.state, QrLoginState::notScanned);
  EXPECT_EQ(first.qrText, kTicketUrl);
  EXPECT_EQ(first.line, "请用哔哩哔哩手机客户端扫描二维码");
  struct {
    QrLoginState state;
    std::string line;
  } const steps[] = {{QrLoginState::notScanned, "请用哔哩哔哩手机客户端扫描二维码"},
                     {QrLoginState::scanned, "已扫码，请在手机上确认登录"},
                     {QrLoginState::scanned, "已扫码，请在手机上确认登录"},
                     {QrLoginState::loggedIn, "登录成功：测试用户"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.line);
    const QrLoginStatus status = login.poll();
    EXPECT_EQ(status.state, step.state);
    EXPECT_EQ(status.line, step.line);
    EXPECT_THAT(status.qrText, IsEmpty());
  }

  EXPECT_EQ(login.accountName(), "测试用户");
  // Cookies follow the Set-Cookie order, then buvid3 and buvid4 from the finger reply, each good
  // for 365 days from kNow.
  EXPECT_THAT(login.cookies(),
              ElementsAre(siteCookie("SESSDATA", "abc%2C1815552000%2Cdef", 1956528000, true),
                          siteCookie("bili_jct", "0f0f0f", kNow + 15552000),
                          siteCookie("DedeUserID", "42", kNow + 15552000),
                          siteCookie("DedeUserID__ckMd5", "aa11", kNow + 15552000),
                          siteCookie("sid", "s1d", kNow + 15552000),
                          siteCookie("buvid3", "B3-ID-infoc", kNow + 365 * kDay),
                          siteCookie("buvid4", "B4-ID", kNow + 365 * kDay)));
  // data.url is never asked for; the check of the login carries all of it.
  EXPECT_THAT(site.urls(), ElementsAre(kQrGenerateAddress, kPollUrl, kPollUrl, kPollUrl, kPollUrl,
                                       kFingerAddress, kNavAddress));
  // Only the last request, the nav check, carries the cookies, joined with "; " in the order
  // above.
  EXPECT_EQ(site.requests.back().cookies,
            "SESSDATA=abc%2C1815552000%2Cdef; bili_jct=0f0f0f; DedeUserID=42; "
            "DedeUserID__ckMd5=aa11; sid=s1d; buvid3=B3-ID-infoc; buvid4=B4-ID");
  for (std::size_t i = 0; i + 1 < site.requests.size(); ++i) {
    EXPECT_EQ(site.requests[i].cookies, std::nullopt) << site.requests[i].url;
  }
}

TEST(QrLoginTest, TakesTheLoginFromTheUrlOfAnOlderReplyWithoutCookieHeaders) {
  ScriptedSite site;
  site.replies[kQrGenerateAddress] = {kGenerated};
  // With no Set-Cookie headers the cookies come from the query of data.url; Expires applies to
  // each of them and gourl is not a cookie.
  site.replies[kPollUrl] = {
      pollState(0,
                "https://passport.biligame.com/crossDomain?DedeUserID=42&DedeUserID__ckMd5=aa11&"
                "Expires=1815552000&SESSDATA=abc%2Cdef&bili_jct=0f0f0f&gourl=https%3A%2F%2Fx")};
  // An empty finger reply adds no buvid cookies but does not fail the login.
  site.replies[kFingerAddress] = {LoginReply{}};
  site.replies[kNavAddress] = {kNavLoggedIn};
  QrLogin login = makeLogin(site);
  login.start();

  EXPECT_EQ(login.poll().state, QrLoginState::loggedIn);
  // Without identifiers from the site the login stands on its own cookies.
  EXPECT_THAT(login.cookies(), ElementsAre(siteCookie("DedeUserID", "42", 1815552000),
                                           siteCookie("DedeUserID__ckMd5", "aa11", 1815552000),
                                           siteCookie("SESSDATA", "abc%2Cdef", 1815552000),
                                           siteCookie("bili_jct", "0f0f0f", 1815552000)));
  EXPECT_THAT(site.urls(), ElementsAre(kQrGenerateAddress, kPollUrl, kFingerAddress, kNavAddress));
}

TEST(QrLoginTest, AnExpiredCodeIsReplacedFiveTimesAndThenPollingEnds) {
  ScriptedSite site;
  site.replies[kQrGenerateAddress] = {kGenerated};
  site.replies[kPollUrl] = {pollState(86038)};
  QrLogin login = makeLogin(site);
  login.start();

  // Each of the kMaxRenewals expiries fetches a fresh code and reports it as renewed.
  for (int renewal = 1; renewal <= QrLogin::kMaxRenewals; ++renewal) {
    const QrLoginStatus status = login.poll();
    EXPECT_EQ(status.state, QrLoginState::renewed);
    EXPECT_EQ(status.line, "二维码已过期，已换一个新的二维码");
    EXPECT_EQ(status.qrText, kTicketUrl);
  }
  const QrLoginStatus last = login.poll();
  EXPECT_EQ(last.state, QrLoginState::expiredTooOften);
  EXPECT_EQ(last.line, "二维码多次过期，请关闭后重试");
  const std::vector<std::string> urls = site.urls();
  // One generate from start() plus one per renewal gives 6.
  EXPECT_EQ(std::count(urls.begin(), urls.end(), kQrGenerateAddress), 6);
  // Once polling has ended, any further poll returns failed.
  EXPECT_EQ(login.poll().state, QrLoginState::failed);
  EXPECT_THAT(login.cookies(), IsEmpty());
}

TEST(QrLoginTest, FailuresEndTheLoginWithWhatWentWrong) {
  const LoginReply notLoggedIn =
      json(R"({"code":-101,"message":"账号未登录","data":{"isLogin":false}})");
  const LoginReply isLoginFalse = json(R"({"code":0,"message":"0","data":{"isLogin":false}})");
  const LoginReply loginReply = pollState(0, "https://x.test/ticket", kLoginHeaders);
  struct {
    const char* name;
    LoginReply generate;
    LoginReply poll;
    LoginReply nav;
    std::string line;
  } const cases[] = {
      {"no network", {}, {}, {}, "登录失败：没有收到服务器的回应，请检查网络"},
      {"a refusal of the code", {412, "", "<html>"}, {}, {}, "登录失败：服务器回应 HTTP 412"},
      {"not JSON", json("<html>"), {}, {}, "登录失败：站点的回应无法识别"},
      {"a code other than 0",
       kGenerated,
       json(R"({"code":-3,"message":"API校验密匙错误"})"),
       {},
       "登录失败：站点回应 -3 API校验密匙错误"},
      {"an unknown state",
       kGenerated,
       json(R"({"code":0,"data":{"url":"","code":86000,"message":"服务繁忙"}})"),
       {},
       "登录失败：站点回应 86000 服务繁忙"},
      {"no login in the reply", kGenerated, pollState(0, "https://x.test/ticket"), kNavLoggedIn,
       "登录失败：站点没有给出登录信息"},
      {"nav: -101", kGenerated, loginReply, notLoggedIn, "登录失败：站点说没有登录"},
      {"nav: isLogin false", kGenerated, loginReply, isLoginFalse, "登录失败：站点说没有登录"},
      {"nav: no reply", kGenerated, loginReply, {}, "登录失败：没有收到服务器的回应，请检查网络"},
  };
  // A site is built per case so queues and recorded requests never carry over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSite site;
    site.replies[kQrGenerateAddress] = {c.generate};
    site.replies[kPollUrl] = {c.poll};
    site.replies[kFingerAddress] = {kIdentifiers};
    site.replies[kNavAddress] = {c.nav};
    QrLogin login = makeLogin(site);
    QrLoginStatus status = login.start();
    // Failures in generate end at start(); the rest need one poll to reach the failing reply.
    if (status.state != QrLoginState::failed) status = login.poll();
    EXPECT_EQ(status.state, QrLoginState::failed);
    EXPECT_EQ(status.line, c.line);
    EXPECT_THAT(login.cookies(), IsEmpty());
    EXPECT_THAT(login.accountName(), IsEmpty());
  }
}

TEST(QrLoginTest, SetCookieHeadersAreReadAsTheSiteSetThem) {
  struct {
    const char* header;
    std::vector<SiteCookie> expected;
  } const cases[] = {
      {"sEt-CoOkIe: a=1; Domain=.BiliBili.com; Path=/x; Secure; Max-Age=60",
       {{"bilibili.com", true, "/x", true, kNow + 60, "a", "1"}}},
      {"Set-Cookie: a=1; expires=Sun, 02-Jan-2028 03:04:05 GMT",
       {{"passport.bilibili.com", false, "/x/passport-login/web/qrcode", false, 1830395045, "a",
         "1"}}},
      {"Set-Cookie: a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
       {{"passport.bilibili.com", false, "/x/passport-login/web/qrcode", false, kNow + 60, "a",
         "1"}}},
      {"Set-Cookie: session=1",
       {{"passport.bilibili.com", false, "/x/passport-login/web/qrcode", false, 0, "session",
         "1"}}},
      // Another site's cookie, a deletion, and what no Cookie header could carry.
      {"Set-Cookie: a=1; Domain=example.com", {}},
      {"Set-Cookie: a=1; Domain=ssport.bilibili.com", {}},
      {"Set-Cookie: a=1; Max-Age=0", {}},
      {"Set-Cookie: a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", {}},
      {"Set-Cookie: a=\x01; Max-Age=60", {}},
      {"Set-Cookie: =1", {}},
      {"X-Set-Cookie: a=1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // The host is given in mixed case to show it is lowercased; a cookie without Domain is
    // host-only, with the default path being the request path up to its last slash, here
    // /x/passport-login/web/qrcode. Max-Age wins over Expires, no expiry gives 0, and a Domain
    // that is not the host or a dot-bounded suffix of it is dropped.
    EXPECT_EQ(cookiesFromSetCookie(c.header, "Passport.Bilibili.com",
                                   "/x/passport-login/web/qrcode/poll", kNow),
              c.expected);
  }
}

TEST(QrLoginTest, LoggingOutPostsTheCsrfTokenWithTheLogin) {
  ScriptedSite site;
  // The CSRF value is the bili_jct cookie, form-encoded, so 0f+0f is posted as 0f%2B0f.
  endSiteSession(site.fetcher(), "SESSDATA=abc; bili_jct=0f+0f; sid=1");
  ASSERT_EQ(site.requests.size(), 1u);
  EXPECT_TRUE(site.requests[0].post);
  EXPECT_EQ(site.requests[0].url, kLogoutAddress);
  EXPECT_EQ(site.requests[0].cookies, "SESSDATA=abc; bili_jct=0f+0f; sid=1");
  EXPECT_EQ(site.requests[0].formBody, "biliCSRF=0f%2B0f");
}

// The real fetcher, against a stand-in of the site whose certificate a test
// authority signed.
class SiteFetcherTest : public LocalServerSuite {
 protected:
  // Restores normal routing so later tests do not reach this server.
  void TearDown() override { setRequestTestRouting({}); }

  // Points both site hosts at the given local port and trusts only the given authority file.
  static void routeSiteTo(int port, const std::string& authorityFile) {
    const std::string local = ":443:127.0.0.1:" + std::to_string(port);
    setRequestTestRouting(
        {.connectTo = {std::string(kPassportHost) + local, std::string(kCommentApiHost) + local},
         .timeoutCapMs = 4000,
         .caFile = authorityFile});
  }
};

TEST_F(SiteFetcherTest, SendsWhatABrowserSendsAndChecksTheCertificate) {
  server->clear();
  // The 302 also sets a cookie, so the check below proves the headers of the unfollowed reply come
  // back whole.
  server->route(
      "/login/exit/v2",
      httpReply(302, "Found",
                {"Location: https://api.bilibili.com/elsewhere", "Set-Cookie: a=1; Path=/"}, "{}"));
  const CertifiedServer certified = server->certifiedServer();
  routeSiteTo(certified.port, certified.authorityFile);

  const LoginReply reply = siteFetcher()(
      {.post = true, .url = kLogoutAddress, .cookies = "bili_jct=1", .formBody = "biliCSRF=1"});
  // No redirect is followed: the reply is the site's own.
  EXPECT_EQ(reply.status, 302);
  EXPECT_THAT(reply.headers, HasSubstr("Set-Cookie: a=1; Path=/"));
  const std::vector<ReceivedRequest> requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "POST /login/exit/v2 HTTP/1.1");
  EXPECT_THAT(requests[0].linesNamed("User-Agent"),
              ElementsAre(HasSubstr("Mozilla/5.0 (Windows NT 10.0; Win64; x64)")));
  EXPECT_THAT(requests[0].linesNamed("User-Agent"), ElementsAre(HasSubstr("Chrome/")));
  EXPECT_THAT(requests[0].linesNamed("Referer"), ElementsAre("Referer: https://www.bilibili.com/"));
  EXPECT_THAT(requests[0].linesNamed("Cookie"), ElementsAre("Cookie: bili_jct=1"));
  EXPECT_EQ(requests[0].body, "biliCSRF=1");

  // A server the test authority did not sign gets nothing.
  server->clear();
  // Same authority, but a server whose certificate it did not sign.
  routeSiteTo(server->port(), certified.authorityFile);
  // Status 0 means no reply at all; the handshake fails before any request reaches the server.
  EXPECT_EQ(siteFetcher()({.url = kQrGenerateAddress}).status, 0);
  EXPECT_THAT(server->requests(), IsEmpty());
}

}  // namespace
}  // namespace vendrake
