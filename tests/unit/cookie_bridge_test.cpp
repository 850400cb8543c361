#include "supervise/cookie_bridge.hpp"

#include <gtest/gtest.h>

#include "supervise/set_cookie.hpp"
#include "support/scripted_cdp.hpp"
#include "util/json.hpp"

namespace hxd::supervise {
namespace {

using test::ScriptedCdp;

struct lineCase {
  const char* what;
  std::string line;
  std::string url;
  std::string params;  // the one Network.setCookie sent; empty when none may be sent
};

TEST(BridgeCookie, SetsWhatTheLineDescribes) {
  const std::vector<lineCase> cases = {
      {"path and no domain, https, another path", "sid=abc; Path=/app; HttpOnly",
       "https://x.test:8443/login/form?q=1#f",
       R"({"name":"sid","value":"abc","url":"https://x.test:8443/app?q=1#f","secure":true,"path":"/app",)"
       R"("httpOnly":true,"sameSite":"None"})"},
      {"no path: url at the root, no path key", "a=1", "https://x.test/deep/page",
       R"({"name":"a","value":"1","url":"https://x.test/","secure":true,"sameSite":"None"})"},
      {"domain with leading dot kept as written", "a=1; Domain=.x.test", "https://www.x.test/",
       R"({"name":"a","value":"1","url":"https://www.x.test/","secure":true,"domain":".x.test","sameSite":"None"})"},
      {"attribute names ignore case", "a=1; pAtH=/p; DOMAIN=x.test; httponly", "https://x.test/",
       R"({"name":"a","value":"1","url":"https://x.test/p","secure":true,"domain":"x.test","path":"/p",)"
       R"("httpOnly":true,"sameSite":"None"})"},
      {"plain http: not secure; Secure, SameSite and Max-Age not carried", "a=1; Secure; SameSite=Lax; Max-Age=100",
       "http://x.test/", R"({"name":"a","value":"1","url":"http://x.test/","secure":false,"sameSite":"None"})"},
      {"quoted value loses its quotes", R"(q="v w")", "https://x.test/",
       R"({"name":"q","value":"v w","url":"https://x.test/","secure":true,"sameSite":"None"})"},
      {"future expires, RFC 1123", "a=1; Expires=Wed, 01 Jan 2200 00:00:00 GMT", "https://x.test/",
       R"({"name":"a","value":"1","url":"https://x.test/","secure":true,"expires":7258118400,"sameSite":"None"})"},
      {"future expires, dashed form", "a=1; expires=Tue, 04-Mar-2200 05:06:07 GMT", "https://x.test/",
       R"({"name":"a","value":"1","url":"https://x.test/","secure":true,"expires":7263493567,"sameSite":"None"})"},
      {"past expires dropped", "a=1; Expires=Thu, 01 Jan 1970 00:00:01 GMT", "https://x.test/",
       R"({"name":"a","value":"1","url":"https://x.test/","secure":true,"sameSite":"None"})"},
      {"expires in another form dropped", "a=1; Expires=2200-01-01T00:00:00Z", "https://x.test/",
       R"({"name":"a","value":"1","url":"https://x.test/","secure":true,"sameSite":"None"})"},
      {"impossible date dropped", "a=1; Expires=Wed, 31 Feb 2200 00:00:00 GMT", "https://x.test/",
       R"({"name":"a","value":"1","url":"https://x.test/","secure":true,"sameSite":"None"})"},
      {"attribute with a quote in its value ignored", R"(a=1; Path=/p"q)", "https://x.test/",
       R"({"name":"a","value":"1","url":"https://x.test/","secure":true,"sameSite":"None"})"},
      {"path needing escapes in the url", "a=1; Path=/a b", "https://x.test/",
       R"({"name":"a","value":"1","url":"https://x.test/a%20b","secure":true,"path":"/a b","sameSite":"None"})"},
      {"invalid name", "a b=1", "https://x.test/", ""},
      {"separator in name", "(a)=1", "https://x.test/", ""},
      {"empty name", "=1", "https://x.test/", ""},
      {"no equals sign", "justaname", "https://x.test/", ""},
      {"backslash in value", R"(a=x\y)", "https://x.test/", ""},
      {"quote inside the quoted value", R"(a="x"y")", "https://x.test/", ""},
      {"non-ASCII value", "a=\xc3\xa9", "https://x.test/", ""},
      {"line that ends the header early", "a=1\r\n\r\nbody", "https://x.test/", ""},
      {"data URL", "a=1", "data:text/html,hi", ""},
      {"extension URL", "a=1", "chrome-extension://abcdef/page.html", ""},
      {"URL that does not parse", "a=1", "https://x test/", ""},
  };
  for (const auto& c : cases) {
    ScriptedCdp cdp;
    bridgeCookie(cdp, "S1", c.url, c.line);
    auto sent = cdp.callsOf("Network.setCookie");
    if (c.params.empty()) {
      EXPECT_TRUE(sent.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(util::json::write(sent[0].params), c.params) << c.what;
    EXPECT_EQ(sent[0].session, "S1") << c.what;
  }
}

TEST(CookieDate, AcceptsOnlyTheTwoForms) {
  using namespace std::chrono;
  const sys_seconds want = sys_days(year(2200) / 1 / 1) + hours(9) + minutes(5) + seconds(7);
  EXPECT_EQ(parseCookieDate("Wed, 01 Jan 2200 09:05:07 GMT"), want);
  EXPECT_EQ(parseCookieDate("wed, 01 jan 2200 9:05:07 UTC"), want);
  EXPECT_EQ(parseCookieDate("Wed, 01-Jan-2200 09:05:07 GMT"), want);
  for (const char* bad : {"Wed, 1 Jan 2200 09:05:07 GMT", "Wed, 01 Jan 200 09:05:07 GMT", "01 Jan 2200 09:05:07 GMT",
                          "Wed, 01-Jan 2200 09:05:07 GMT", "Wed, 01 Jan 2200 09:05:07", "Wed, 01 Jan 2200 09:05:07 gmt",
                          "Wed, 01 Jan 2200 24:00:00 GMT", "Wed, 01 Jan 2200 09:05:07 GMT x",
                          "Xyz, 01 Jan 2200 09:05:07 GMT", "Wednesday, 01-Jan-2200 09:05:07 GMT", ""}) {
    EXPECT_FALSE(parseCookieDate(bad)) << bad;
  }
}

TEST(SameSiteBlocked, LooksForTheExactWordAnywhere) {
  EXPECT_TRUE(sameSiteBlocked({"SameSiteUnspecifiedTreatedAsLax"}));
  EXPECT_TRUE(sameSiteBlocked({"SchemefulSameSiteStrict"}));
  EXPECT_TRUE(sameSiteBlocked({"SecureOnly", "SameSiteLax"}));
  EXPECT_FALSE(sameSiteBlocked({"SecureOnly", "DomainMismatch"}));
  EXPECT_FALSE(sameSiteBlocked({"samesitelax"}));
  EXPECT_FALSE(sameSiteBlocked({}));
}

std::string extraInfo(const std::string& requestId, const std::vector<std::pair<std::string, std::string>>& refused) {
  std::string out = R"({"requestId":")" + requestId + R"(","blockedCookies":[)";
  for (std::size_t i = 0; i < refused.size(); ++i) {
    if (i) out += ",";
    out += R"({"blockedReasons":[)" + refused[i].first + R"(],"cookieLine":")" + refused[i].second +
           R"(","cookie":{"name":"x"}})";
  }
  return out + "]}";
}

std::string responseReceived(const std::string& requestId, const std::string& url) {
  return R"({"requestId":")" + requestId + R"(","type":"Document","response":{"url":")" + url + R"(","status":200}})";
}

// The name and URL of every cookie set, e.g. "a@https://x.test/".
std::vector<std::string> namesAndUrls(const ScriptedCdp& cdp) {
  std::vector<std::string> out;
  for (const auto& c : cdp.callsOf("Network.setCookie")) {
    out.push_back(std::string(c.params.at("name").as_string()) + "@" + std::string(c.params.at("url").as_string()));
  }
  return out;
}

TEST(BridgeEvents, ExtraInfoFirstWaitsAndAccumulatesInOrder) {
  ScriptedCdp cdp;
  pageSession page;
  onResponseReceivedExtraInfo(cdp, "S", page,
                              extraInfo("r1", {{R"("SameSiteUnspecifiedTreatedAsLax")", "a=1"},
                                               {R"("SecureOnly")", "skip=1"},
                                               {R"("DomainMismatch","SchemefulSameSiteLax")", "b=2"}}));
  onResponseReceivedExtraInfo(cdp, "S", page, extraInfo("r1", {{R"("SameSiteStrict")", "c=3"}, {"", ""}}));
  onResponseReceivedExtraInfo(cdp, "S", page, extraInfo("r2", {{R"("SameSiteLax")", "other=1"}}));
  EXPECT_TRUE(cdp.calls().empty());

  onResponseReceived(cdp, "S", page, responseReceived("r1", "https://x.test/p"));
  EXPECT_EQ(namesAndUrls(cdp),
            (std::vector<std::string>{"a@https://x.test/", "b@https://x.test/", "c@https://x.test/"}));
  for (const auto& c : cdp.calls()) EXPECT_EQ(c.session, "S");

  // Taken lines are gone: a repeated response for r1 sets nothing again.
  onResponseReceived(cdp, "S", page, responseReceived("r1", "https://x.test/p"));
  EXPECT_EQ(cdp.calls().size(), 3u);
}

TEST(BridgeEvents, ResponseFirstBridgesAtOnceWithTheLatestUrl) {
  ScriptedCdp cdp;
  pageSession page;
  onResponseReceived(cdp, "S", page, responseReceived("r1", "https://old.test/"));
  onResponseReceived(cdp, "S", page, responseReceived("r1", "https://new.test/"));
  EXPECT_TRUE(cdp.calls().empty());
  onResponseReceivedExtraInfo(cdp, "S", page, extraInfo("r1", {{R"("SameSiteLax")", "a=1"}}));
  EXPECT_EQ(namesAndUrls(cdp), (std::vector<std::string>{"a@https://new.test/"}));
  EXPECT_EQ(page.urlOf("r1"), "https://new.test/");
}

TEST(BridgeEvents, UndecodableEventsChangeNothing) {
  ScriptedCdp cdp;
  pageSession page;
  for (const char* bad :
       {"", "[", "[]", R"({"requestId":5,"blockedCookies":[]})", R"({"requestId":"r1","blockedCookies":{}})",
        R"({"requestId":"r1","blockedCookies":[{"blockedReasons":"SameSiteLax","cookieLine":"a=1"}]})",
        R"({"requestId":"r1","blockedCookies":[{"blockedReasons":["SameSiteLax"],"cookieLine":1}]})"}) {
    onResponseReceivedExtraInfo(cdp, "S", page, bad);
  }
  for (const char* bad : {"{", R"({"requestId":"r1","response":"x"})", R"({"requestId":"r1","response":{"url":7}})"}) {
    onResponseReceived(cdp, "S", page, bad);
  }
  EXPECT_EQ(page.urlOf("r1"), "");
  onResponseReceived(cdp, "S", page, responseReceived("r1", "https://x.test/"));
  EXPECT_TRUE(cdp.calls().empty());
}

TEST(BridgeEvents, ResponsesWithoutHttpForgetTheirRequest) {
  ScriptedCdp cdp;
  pageSession page;
  onResponseReceivedExtraInfo(cdp, "S", page, extraInfo("r1", {{R"("SameSiteLax")", "a=1"}}));
  onResponseReceived(cdp, "S", page, responseReceived("r1", "data:text/plain,hi"));
  EXPECT_EQ(page.urlOf("r1"), "");
  onResponseReceived(cdp, "S", page, responseReceived("r1", "https://x.test/"));
  EXPECT_TRUE(cdp.calls().empty());
}

TEST(BridgeEvents, RefusalsAreReportedWithTheCookieNameAndTheRestStillTried) {
  ScriptedCdp cdp;
  cdp.on("Network.setCookie", [](const test::CdpCall& c) -> util::Result<std::string> {
    if (c.params.at("name") == "sid") return util::fail("cdp 错误 -32000: Sanitizing cookie failed");
    if (c.params.at("name") == "quiet") return R"({"success":false})";
    return R"({"success":true})";
  });
  pageSession page;
  onResponseReceivedExtraInfo(
      cdp, "S", page,
      extraInfo("r1", {{R"("SameSiteLax")", "sid=1"}, {R"("SameSiteLax")", "quiet=2"}, {R"("SameSiteLax")", "ok=3"}}));
  testing::internal::CaptureStderr();
  onResponseReceived(cdp, "S", page, responseReceived("r1", "http://x.test/"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cookie 桥回填失败（sid）: cdp 错误 -32000: Sanitizing cookie failed\n"
            "Cookie 桥回填失败（quiet）: 浏览器拒绝保存该 Cookie\n");
  EXPECT_EQ(namesAndUrls(cdp),
            (std::vector<std::string>{"sid@http://x.test/", "quiet@http://x.test/", "ok@http://x.test/"}));
}

TEST(PageSession, BoundsForgetTheOldestAndKeepRecentUrls) {
  pageSession page(pageSessionLimits{.urls = 3, .waitingRequests = 2, .linesPerRequest = 2});
  for (int i = 1; i <= 4; ++i) page.takePending("u" + std::to_string(i), "https://x.test/" + std::to_string(i));
  EXPECT_EQ(page.urlOf("u1"), "");
  EXPECT_EQ(page.urlOf("u4"), "https://x.test/4");
  // Replacing a URL makes it the newest, so u2 outlives u3 now.
  page.takePending("u2", "https://x.test/2b");
  page.takePending("u5", "https://x.test/5");
  EXPECT_EQ(page.urlOf("u3"), "");
  EXPECT_EQ(page.urlOf("u2"), "https://x.test/2b");

  page.addPending("p1", {"a=1", "b=2", "c=3"});
  page.addPending("p2", {"d=4"});
  page.addPending("p3", {"e=5"});
  EXPECT_TRUE(page.takePending("p1", "https://x.test/").empty());
  EXPECT_EQ(page.takePending("p2", "https://x.test/"), std::vector<std::string>{"d=4"});
  page.addPending("p4", {"a=1", "b=2"});
  page.addPending("p4", {"c=3"});
  EXPECT_EQ(page.takePending("p4", "https://x.test/"), (std::vector<std::string>{"a=1", "b=2"}));

  page.addPending("p5", {"x=1"});
  page.clear();
  EXPECT_EQ(page.urlOf("u5"), "");
  EXPECT_TRUE(page.takePending("p5", "https://x.test/").empty());
}

}  // namespace
}  // namespace hxd::supervise
