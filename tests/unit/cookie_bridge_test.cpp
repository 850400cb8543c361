/*
 * Checks how refused Set-Cookie lines become Network.setCookie calls against a scripted CDP
 * connection that records what it is sent. The first tests take single steps: one line and URL
 * into call parameters, the accepted date forms, and the blocked reasons that count as SameSite.
 * The BridgeEvents tests then replay network events in chosen orders through one pageSession,
 * which holds whichever half of a response arrived first until its counterpart comes. They compare
 * the cookies set, the number of requests still tracked and the messages on stderr.
 */
#include "supervise/cookie_bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>
#include <sstream>

#include "supervise/set_cookie.hpp"
#include "support/scripted_cdp.hpp"
#include "util/json.hpp"

namespace hxd::supervise {
namespace {
namespace bj = boost::json;

using test::ScriptedCdp;

// One Set-Cookie line, the URL of the response that carried it and the expected outcome. The
// expected parameters are compared as serialized text, so key order and number format matter as
// well as the values: an optional key such as domain, path, httpOnly or expires has to appear in
// its fixed place.
struct lineCase {
  const char* what;
  std::string line;
  std::string url;
  std::string params;  // the one Network.setCookie sent; empty when none may be sent
};

// Runs each line through bridgeCookie directly, with no event matching involved. An unusable
// attribute costs only that attribute, as with a past or malformed Expires, while a bad name,
// value or URL means no call at all.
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
      {"host that begins with an IPv4 address kept whole", "a=1", "https://1.2.3.4.example/p?q",
       R"({"name":"a","value":"1","url":"https://1.2.3.4.example/?q","secure":true,"sameSite":"None"})"},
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
  // A fresh ScriptedCdp for each case keeps calls recorded for one line from being counted for the
  // next.
  for (const auto& c : cases) {
    ScriptedCdp cdp;
    bridgeCookie(cdp, "S1", c.url, c.line);
    auto sent = cdp.callsOf("Network.setCookie");
    // An empty expectation means the line must be rejected before anything is sent, so there are
    // no parameters to compare.
    if (c.params.empty()) {
      EXPECT_TRUE(sent.empty()) << c.what;
      continue;
    }
    // ASSERT rather than EXPECT, because the next lines index sent[0], which would be out of range
    // if no call had been made.
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(util::json::write(sent[0].params), c.params) << c.what;
    EXPECT_EQ(sent[0].session, "S1") << c.what;
  }
}

// Both accepted forms start with a three-letter weekday and a two-digit day, and differ in whether
// spaces or dashes join day, month and year. The result compares equal to a time point on success
// and is false otherwise.
TEST(CookieDate, AcceptsOnlyTheTwoForms) {
  using namespace std::chrono;
  const sys_seconds want = sys_days(year(2200) / 1 / 1) + hours(9) + minutes(5) + seconds(7);
  EXPECT_EQ(parseCookieDate("Wed, 01 Jan 2200 09:05:07 GMT"), want);
  // Weekday and month ignore case, the hour may have one digit, and UTC is taken like GMT. The
  // zone itself is case-sensitive: the list below has a lower-case gmt that must fail.
  EXPECT_EQ(parseCookieDate("wed, 01 jan 2200 9:05:07 UTC"), want);
  EXPECT_EQ(parseCookieDate("Wed, 01-Jan-2200 09:05:07 GMT"), want);
  // Each string departs from an accepted form in one respect, such as a one-digit day, a
  // three-digit year, mixed separators, no zone, hour 24, trailing text or a full weekday name, so
  // a failure points at the check that was loosened.
  for (const char* bad : {"Wed, 1 Jan 2200 09:05:07 GMT", "Wed, 01 Jan 200 09:05:07 GMT", "01 Jan 2200 09:05:07 GMT",
                          "Wed, 01-Jan 2200 09:05:07 GMT", "Wed, 01 Jan 2200 09:05:07", "Wed, 01 Jan 2200 09:05:07 gmt",
                          "Wed, 01 Jan 2200 24:00:00 GMT", "Wed, 01 Jan 2200 09:05:07 GMT x",
                          "Xyz, 01 Jan 2200 09:05:07 GMT", "Wednesday, 01-Jan-2200 09:05:07 GMT", ""}) {
    EXPECT_FALSE(parseCookieDate(bad)) << bad;
  }
}

// One matching reason is enough, wherever it stands in the list and wherever "SameSite" stands
// inside it: SchemefulSameSiteStrict counts, samesitelax does not. An empty list is not a SameSite
// refusal.
TEST(SameSiteBlocked, LooksForTheExactWordAnywhere) {
  EXPECT_TRUE(sameSiteBlocked({"SameSiteUnspecifiedTreatedAsLax"}));
  EXPECT_TRUE(sameSiteBlocked({"SchemefulSameSiteStrict"}));
  EXPECT_TRUE(sameSiteBlocked({"SecureOnly", "SameSiteLax"}));
  EXPECT_FALSE(sameSiteBlocked({"SecureOnly", "DomainMismatch"}));
  EXPECT_FALSE(sameSiteBlocked({"samesitelax"}));
  EXPECT_FALSE(sameSiteBlocked({}));
}

// The three network events of one request, as the browser sends them.
namespace ev {
// A SameSite refusal of `line`.
bj::value refused(const std::string& line, const std::string& reason = "SameSiteLax") {
  return bj::object{
      {"blockedReasons", bj::array{bj::value(reason)}}, {"cookieLine", line}, {"cookie", {{"name", "x"}}}};
}
// The status here is the one that gets compared with the status of the response event when the two
// are paired.
bj::value extraInfo(const std::string& id, int status, bj::array blocked) {
  return bj::object{{"requestId", id}, {"statusCode", status}, {"headers", bj::object{}}, {"blockedCookies", blocked}};
}
// A redirect is reported inside the event for the following request: redirectResponse.url is the
// hop that answered, while request.url is where the browser goes next. Cookies from the hop belong
// to hopUrl; using next would put them on the wrong site.
bj::value redirected(const std::string& id, const std::string& hopUrl, int status, const std::string& next,
                     std::optional<bool> hasExtraInfo = {}) {
  bj::object o{{"requestId", id},
               {"request", {{"url", next}, {"method", "GET"}}},
               {"redirectResponse", {{"url", hopUrl}, {"status", status}, {"headers", bj::object{}}}}};
  // The key is left out when no value is given, so that a missing flag and an explicit false can
  // be tested as different inputs.
  if (hasExtraInfo) o["redirectHasExtraInfo"] = *hasExtraInfo;
  return o;
}
// The final response of a request, the counterpart of redirected(), with its own URL and status at
// the top of the response object.
bj::value response(const std::string& id, const std::string& url, int status = 200,
                   std::optional<bool> hasExtraInfo = {}) {
  bj::object o{{"requestId", id}, {"type", "Image"}, {"response", {{"url", url}, {"status", status}}}};
  if (hasExtraInfo) o["hasExtraInfo"] = *hasExtraInfo;
  return o;
}
}  // namespace ev

// Feeds one event to the branch the watcher would call for it.
struct feed {
  enum { requestWillBeSent, extraInfo, response } kind;
  bj::value params;
  // The page is taken by non-const reference because the handlers keep unmatched halves in it from
  // one event to the next; replaying a sequence means passing the same page each time.
  void operator()(cdp::cdp& cdp, pageSession& page) const {
    switch (kind) {
      case requestWillBeSent:
        return onRequestWillBeSent(cdp, "S", page, params);
      case extraInfo:
        return onResponseReceivedExtraInfo(cdp, "S", page, params);
      case response:
        return onResponseReceived(cdp, "S", page, params);
    }
  }
};
// hop, extra and done build the three kinds of feed, so that a scenario reads as a list of events
// in arrival order.
feed hop(const std::string& id, const std::string& hopUrl, int status, const std::string& next,
         std::optional<bool> hasExtraInfo = {}) {
  return {feed::requestWillBeSent, ev::redirected(id, hopUrl, status, next, hasExtraInfo)};
}
feed extra(const std::string& id, int status, bj::array blocked) {
  return {feed::extraInfo, ev::extraInfo(id, status, std::move(blocked))};
}
feed done(const std::string& id, const std::string& url, int status = 200, std::optional<bool> hasExtraInfo = {}) {
  return {feed::response, ev::response(id, url, status, hasExtraInfo)};
}

// The name and URL of every cookie set, e.g. "a@https://x.test/".
std::vector<std::string> namesAndUrls(const ScriptedCdp& cdp) {
  std::vector<std::string> out;
  for (const auto& c : cdp.callsOf("Network.setCookie")) {
    out.push_back(std::string(c.params.at("name").as_string()) + "@" + std::string(c.params.at("url").as_string()));
  }
  return out;
}

// Responses and extra information arrive as two streams for one request id, in no fixed order
// relative to each other. The nth counted response is paired with the nth extra information, and
// the status confirms the pair.
TEST(BridgeEvents, EachRefusedLineGoesToTheResponseThatCarriedIt) {
  struct Case {
    const char* what;
    std::vector<feed> events;
    std::vector<std::string> set;  // in order
  };
  const std::string img = "https://tracker.test/img";
  const std::string victim = "https://victim.test/";
  // In the case with the hop's extra information last, the responses are the 302 from tracker.test
  // and then the 200 from victim.test. The 302 extra information comes first in its own stream, so
  // planted=1 goes to tracker.test, and the 200 one goes to victim.test. If the statuses disagree,
  // the pair is used up and its lines are dropped rather than tried on the next response. A 304
  // against a reported 200 is accepted, but a 304 against a 302 is not.
  const Case cases[] = {
      {"extra information first: the lines wait for their response, in order",
       {extra("r1", 200,
              {ev::refused("a=1", "SameSiteUnspecifiedTreatedAsLax"), ev::refused("skip=1", "SecureOnly"),
               ev::refused("b=2", "SchemefulSameSiteLax"), ev::refused("", "SameSiteLax")}),
        done("r1", "https://x.test/p")},
       {"a@https://x.test/", "b@https://x.test/"}},
      {"response first: the lines are set at once",
       {done("r1", "https://x.test/p"), extra("r1", 200, {ev::refused("a=1")})},
       {"a@https://x.test/"}},
      {"a cross-site redirect to the victim plants nothing on the victim",
       {extra("r1", 302, {ev::refused("planted=1")}), hop("r1", img, 302, victim), extra("r1", 200, {}),
        done("r1", victim)},
       {"planted@https://tracker.test/"}},
      {"the same with the hop's extra information last of all",
       {hop("r1", img, 302, victim), done("r1", victim), extra("r1", 302, {ev::refused("planted=1")}),
        extra("r1", 200, {ev::refused("own=1")})},
       {"planted@https://tracker.test/", "own@https://victim.test/"}},
      {"every hop of a longer chain keeps its own lines",
       {hop("r1", "https://a.test/", 301, "https://b.test/"), extra("r1", 301, {ev::refused("a=1")}),
        extra("r1", 307, {ev::refused("b=1")}), hop("r1", "https://b.test/", 307, "https://c.test/"),
        extra("r1", 200, {ev::refused("c=1")}), done("r1", "https://c.test/")},
       {"a@https://a.test/", "b@https://b.test/", "c@https://c.test/"}},
      {"a hop without extra information (an internal redirect) is not counted",
       {hop("r1", "http://victim.test/", 307, victim, false), extra("r1", 200, {ev::refused("a=1")}),
        done("r1", victim, 200, true)},
       {"a@https://victim.test/"}},
      {"a status that disagrees drops the line instead of moving it",
       {hop("r1", img, 302, victim), extra("r1", 200, {ev::refused("moved=1")}), done("r1", victim)},
       {}},
      {"extra information that names no status is not trusted",
       {{feed::extraInfo, bj::object{{"requestId", "r1"}, {"blockedCookies", {ev::refused("a=1")}}}},
        done("r1", "https://x.test/")},
       {}},
      {"a revalidated response: 304 on the wire, the cached 200 reported",
       {extra("r1", 304, {ev::refused("a=1")}), done("r1", "https://x.test/")},
       {"a@https://x.test/"}},
      {"a 304 on a redirect hop is no revalidation",
       {extra("r1", 304, {ev::refused("a=1")}), hop("r1", img, 302, victim)},
       {}},
      {"a response that cannot carry cookies sets nothing, and the count goes on",
       {done("r1", "data:text/plain,hi"), extra("r1", 200, {ev::refused("a=1")}),
        extra("r2", 200, {ev::refused("b=1")}), done("r2", "https://x.test/")},
       {"b@https://x.test/"}},
      {"requests do not mix",
       {extra("r1", 200, {ev::refused("a=1")}), extra("r2", 200, {ev::refused("b=1")}), done("r2", "https://two.test/"),
        done("r1", "https://one.test/")},
       {"b@https://two.test/", "a@https://one.test/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedCdp cdp;
    pageSession page;
    // All events of a case share one page, since pairing depends on what earlier events left
    // there.
    for (const auto& e : c.events) e(cdp, page);
    EXPECT_EQ(namesAndUrls(cdp), c.set);
    for (const auto& call : cdp.calls()) EXPECT_EQ(call.session, "S");
  }
}

// Small limits make each bound reachable with a few events: two requests, three entries per
// request and two lines per entry.
TEST(BridgeEvents, MatchedRequestsAreForgottenAndUnmatchedOnesBounded) {
  ScriptedCdp cdp;
  pageSession page(PageSessionLimits{.requests = 2, .hopsPerRequest = 3, .linesPerHop = 2});
  // An empty blocked list still has to be paired, or later entries of the same request would shift
  // by one. Once its response arrives nothing is left over and the request is no longer tracked.
  extra("r1", 200, {})(cdp, page);
  done("r1", "https://x.test/")(cdp, page);
  EXPECT_EQ(page.tracked(), 0u);

  // The oldest unmatched request goes first; its response then finds nothing to match.
  extra("old", 200, {ev::refused("old=1")})(cdp, page);
  extra("mid", 200, {ev::refused("mid=1")})(cdp, page);
  // The third request exceeds the limit of two and pushes out "old". It also carries three lines
  // where two are kept, so c=1 is missing from the cookies expected below.
  extra("new", 200, {ev::refused("a=1"), ev::refused("b=1"), ev::refused("c=1")})(cdp, page);
  EXPECT_EQ(page.tracked(), 2u);
  done("old", "https://old.test/")(cdp, page);
  done("new", "https://new.test/")(cdp, page);
  EXPECT_EQ(namesAndUrls(cdp), (std::vector<std::string>{"a@https://new.test/", "b@https://new.test/"}));

  // A request with more unmatched entries than a chain can have is given up for good:
  // its count can no longer be trusted.
  ScriptedCdp cdp2;
  pageSession page2(PageSessionLimits{.requests = 10, .hopsPerRequest = 3, .linesPerHop = 2});
  // Four hops against a limit of three, so the last one crosses the bound.
  for (int i = 0; i < 4; ++i) hop("r", "https://hop.test/" + std::to_string(i), 302, "https://next.test/")(cdp2, page2);
  // The 302 agrees with every hop above, so a status mismatch cannot be what keeps a=1 from being
  // set.
  extra("r", 302, {ev::refused("a=1")})(cdp2, page2);
  EXPECT_TRUE(cdp2.calls().empty());
}

// The inputs are valid JSON with a wrong type or a missing part. Such an event must be discarded
// whole: a half-read one left in the page would count as an entry and shift the pairing of later,
// well-formed events.
TEST(BridgeEvents, EventsOfTheWrongShapeChangeNothing) {
  ScriptedCdp cdp;
  pageSession page;
  const feed bad[] = {
      {feed::extraInfo, bj::parse(R"({"requestId":5,"statusCode":200,"blockedCookies":[]})")},
      {feed::extraInfo, bj::parse(R"({"requestId":"r1","statusCode":200,"blockedCookies":{}})")},
      {feed::extraInfo, bj::parse(R"({"requestId":"r1","statusCode":"200","blockedCookies":[]})")},
      {feed::extraInfo,
       bj::parse(
           R"({"requestId":"r1","statusCode":200,"blockedCookies":[{"blockedReasons":"SameSiteLax","cookieLine":"a=1"}]})")},
      {feed::extraInfo,
       bj::parse(
           R"({"requestId":"r1","statusCode":200,"blockedCookies":[{"blockedReasons":["SameSiteLax"],"cookieLine":1}]})")},
      {feed::response, bj::parse(R"({"requestId":"r1","response":"x"})")},
      {feed::response, bj::parse(R"({"requestId":"r1","response":{"url":7,"status":200}})")},
      {feed::response, bj::parse(R"({"requestId":"r1","response":{"url":"https://x.test/","status":2.5}})")},
      {feed::response, bj::parse(R"({"requestId":"r1","hasExtraInfo":"yes","response":{"url":"https://x.test/"}})")},
      {feed::requestWillBeSent, bj::parse(R"({"requestId":"r1","redirectResponse":[]})")},
      {feed::requestWillBeSent, bj::parse(R"({"requestId":"r1","request":{"url":"https://x.test/"}})")},
      {feed::requestWillBeSent, bj::parse("[]")},
  };
  for (const auto& e : bad) e(cdp, page);
  // Nothing may remain from the events above. They mostly use the id r1 on purpose, so the good
  // pair that follows would run into any leftover.
  EXPECT_EQ(page.tracked(), 0u);
  extra("r1", 200, {ev::refused("a=1")})(cdp, page);
  done("r1", "https://x.test/")(cdp, page);
  EXPECT_EQ(namesAndUrls(cdp), std::vector<std::string>{"a@https://x.test/"});
}

// Covers the two ways a set can fail, an error reply and a reply that reports no success, and
// checks that neither stops the lines after it.
TEST(BridgeEvents, RefusalsAreReportedWithTheCookieNameAndTheRestStillTried) {
  ScriptedCdp cdp;
  // The explicit return type is needed because the branches return different types, an error and
  // string literals, which would not deduce to one.
  cdp.on("Network.setCookie", [](const test::CdpCall& c) -> util::Result<std::string> {
    if (c.params.at("name") == "sid") return util::fail("cdp 错误 -32000: Sanitizing cookie failed");
    // The command itself succeeds here, yet the browser did not keep the cookie. It must be
    // reported like an error, with a fixed message since the reply gives no reason.
    if (c.params.at("name") == "quiet") return R"({"success":false})";
    return R"({"success":true})";
  });
  pageSession page;
  // No call is made yet: the three lines wait in the page for their response.
  extra("r1", 200, {ev::refused("sid=1"), ev::refused("quiet=2"), ev::refused("ok=3")})(cdp, page);
  // Capturing has to begin before the response event, because that event triggers the calls whose
  // failures are written to stderr.
  testing::internal::CaptureStderr();
  done("r1", "http://x.test/")(cdp, page);
  // Each reply comes on its own: the lines in any order, each whole.
  cdp.waitForAnswers();
  std::vector<std::string> lines;
  // Reading the captured text also ends the capture, so it comes after the wait for the answers; a
  // message written later would be missed.
  std::istringstream err(testing::internal::GetCapturedStderr());
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  // Exactly two messages are expected, so the cookie that was accepted must produce none. Output
  // from two replies mixed within one line would match neither string.
  EXPECT_THAT(lines,
              testing::UnorderedElementsAre("Cookie 桥回填失败（sid）: cdp 错误 -32000: Sanitizing cookie failed",
                                            "Cookie 桥回填失败（quiet）: 浏览器拒绝保存该 Cookie"));
  // All three calls went out in line order, although the first two were refused.
  EXPECT_EQ(namesAndUrls(cdp),
            (std::vector<std::string>{"sid@http://x.test/", "quiet@http://x.test/", "ok@http://x.test/"}));
}

}  // namespace
}  // namespace hxd::supervise
