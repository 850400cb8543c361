/*
 * Runs the cookie passes and their loops against a scripted browser and checks the commands they
 * send. Each test scripts replies first, runs a pass with a session accessor and a server address,
 * then reads back the recorded calls. A normalize pass reads the jar and sets foreign cookies
 * again as SameSite=None and Secure. A mirror pass first asks the main page for its app list, then
 * reads the jar and copies matching cookies to /app/<id> on the server, with a MirrorTable
 * carrying the last values from one pass to the next. The loops repeat these passes on a period
 * until their stop token fires.
 */
#include "supervise/cookie_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/event_counter.hpp"
#include "support/scripted_cdp.hpp"
#include "util/json.hpp"

namespace hxd::supervise {
namespace {

using test::CdpCall;
using test::ScriptedCdp;

settings::serverConf serverAt(const std::string& address) { return settings::serverConf("", {}, address); }

SessionAccessor sessionIs(std::string s) {
  return [s] { return s; };
}

// Gives the parameters as JSON text, so the comparisons below also fix the order of the members
// and show when an optional one is left out rather than sent as null or false.
std::vector<std::string> sentCookies(const ScriptedCdp& cdp) {
  std::vector<std::string> out;
  for (const auto& c : cdp.callsOf("Network.setCookie")) out.push_back(util::json::write(c.params));
  return out;
}

// A Storage.getCookies reply in the browser's shape, with fields the tasks do not read.
std::string jar(const std::vector<std::string>& cookies) {
  std::string out = R"({"cookies":[)";
  for (std::size_t i = 0; i < cookies.size(); ++i) out += (i ? "," : "") + cookies[i];
  return out + "]}";
}

// `extra` is pasted in as raw JSON members between two commas, so it must hold at least one member
// and neither start nor end with a comma. Nothing is escaped, so names and values must not contain
// quotes or backslashes. The default has no sameSite, which the normalize pass treats as a cookie
// still to be reset.
std::string cookie(const std::string& name, const std::string& value, const std::string& domain,
                   const std::string& extra = R"("path":"/","expires":-1,"httpOnly":false)") {
  return R"({"name":")" + name + R"(","value":")" + value + R"(","domain":")" + domain + R"(",)" + extra +
         R"(,"size":10,"secure":false,"session":true,"priority":"Medium","sourceScheme":"Secure"})";
}

TEST(NormalizePass, ResetsForeignCookiesWithSameSiteNoneAndSecure) {
  ScriptedCdp cdp;
  cdp.reply("Storage.getCookies",
            jar({cookie("lax", "1", ".foreign.test",
                        R"("path":"/p","expires":1893456000.5,"httpOnly":true,"sameSite":"Lax")"),
                 cookie("unset", "2", "foreign.test", R"("path":"","expires":-1,"httpOnly":false)"),
                 cookie("strict", "3", "x.srv.example.com", R"("path":"/","expires":0,"sameSite":"Strict")")}));
  auto conf = serverAt("https://srv.example.com:8443/");
  normalizePass(cdp, sessionIs("MAIN"), conf);

  EXPECT_EQ(cdp.callsOf("Storage.getCookies").at(0).params, boost::json::value());
  EXPECT_EQ(sentCookies(cdp),
            (std::vector<std::string>{
                R"({"name":"lax","value":"1","url":"https://foreign.test/p","path":"/p","domain":".foreign.test",)"
                R"("secure":true,"sameSite":"None","httpOnly":true,"expires":1893456000.5})",
                R"({"name":"unset","value":"2","url":"https://foreign.test/","path":"/","domain":"foreign.test",)"
                R"("secure":true,"sameSite":"None"})",
                R"({"name":"strict","value":"3","url":"https://x.srv.example.com/","path":"/",)"
                R"("domain":"x.srv.example.com","secure":true,"sameSite":"None"})"}));
  for (const auto& c : cdp.calls()) EXPECT_EQ(c.session, "MAIN");
}

TEST(NormalizePass, LeavesLoopbackServerAndNoneCookiesAlone) {
  ScriptedCdp cdp;
  std::vector<std::string> cookies;
  // All of these are Lax, so only their domain can spare them. Besides loopback names and
  // addresses, the pass skips the server's own host and each parent of it, with or without the
  // leading dot, down to "com". The match goes upwards only: the test above resets
  // "x.srv.example.com", a host below the server.
  for (const char* domain : {"localhost", ".localhost", "[::1]", "::1", "127.0.0.1", ".127.0.0.2", "srv.example.com",
                             ".srv.example.com", "example.com", ".example.com", "com"}) {
    cookies.push_back(cookie("c", "v", domain, R"("path":"/","expires":-1,"sameSite":"Lax")"));
  }
  cookies.push_back(cookie("done", "v", "foreign.test", R"("path":"/","expires":-1,"sameSite":"None")"));
  // Without this cookie an implementation that sends nothing would pass too. It also shows that
  // loopback names are matched whole and not as a prefix, since "localhost.test" is reset.
  cookies.push_back(cookie("near", "v", "localhost.test"));
  cdp.reply("Storage.getCookies", jar(cookies));
  auto conf = serverAt("https://srv.example.com:8443/");
  normalizePass(cdp, sessionIs("MAIN"), conf);
  auto sent = sentCookies(cdp);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("domain":"localhost.test")"), std::string::npos);
}

TEST(NormalizePass, StopsQuietlyWithoutSessionOrUsableReply) {
  auto conf = serverAt("https://srv.example.com/");
  {
    ScriptedCdp cdp;
    // An empty session means there is no main page to talk to, so the pass must end before its
    // first command, the reading of the jar included.
    normalizePass(cdp, sessionIs(""), conf);
    EXPECT_TRUE(cdp.calls().empty());
  }
  // One malformed entry rejects the whole reply. The fourth case shows it: its first cookie is
  // usable, yet nothing is set because the second has a text httpOnly. The entries therefore have
  // to be checked before the first set command goes out, or a bad reply would be half applied.
  for (const char* reply : {R"({"cookies":"x"})", R"({"cookies":[{"name":5}]})", R"({"cookies":[{"expires":"1"}]})",
                            R"({"cookies":[{"name":"a","domain":"f.test"},{"httpOnly":"yes"}]})", "[1]", "{"}) {
    ScriptedCdp cdp;
    cdp.reply("Storage.getCookies", reply);
    normalizePass(cdp, sessionIs("MAIN"), conf);
    EXPECT_TRUE(cdp.callsOf("Network.setCookie").empty()) << reply;
  }
  ScriptedCdp cdp;
  cdp.refuse("Storage.getCookies");
  normalizePass(cdp, sessionIs("MAIN"), conf);
  EXPECT_EQ(cdp.calls().size(), 1u);
}

// The browser refuses a cookie by an error or by {"success":false}; the others are still
// set, and the first refusal is the pass's error.
TEST(NormalizePass, ARefusedCookieIsTheErrorAndTheOthersAreStillSet) {
  ScriptedCdp cdp;
  cdp.reply("Storage.getCookies", jar({cookie("a", "1", "a.test"), cookie("refused", "2", "b.test"),
                                       cookie("declined", "3", "c.test"), cookie("d", "4", "d.test")}));
  // Answers by cookie name so that both kinds of refusal fall in the middle of one pass. "a"
  // succeeds, "refused" gets an error, "declined" gets success false and "d" succeeds, so four
  // commands are expected and the error must name "refused", the earlier of the two.
  cdp.on("Network.setCookie", [](const test::CdpCall& call) -> util::Result<std::string> {
    const std::string name(call.params.at("name").as_string());
    if (name == "refused") return util::fail("cdp: Network.setCookie: invalid domain");
    if (name == "declined") return std::string(R"({"success":false})");
    return std::string(R"({"success":true})");
  });
  auto conf = serverAt("https://srv.example.com/");
  auto done = normalizePass(cdp, sessionIs("MAIN"), conf);
  EXPECT_EQ(cdp.callsOf("Network.setCookie").size(), 4u);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "Cookie 规范化失败（refused）: cdp: Network.setCookie: invalid domain");
  ASSERT_TRUE(done.error().cause);

  // Replaces only the jar; the handler above stays in force. Success false carries no text from
  // the browser, so the pass supplies its own wording after the cookie's name.
  cdp.reply("Storage.getCookies", jar({cookie("declined", "3", "c.test")}));
  done = normalizePass(cdp, sessionIs("MAIN"), conf);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "Cookie 规范化失败（declined）: 浏览器拒绝保存该 Cookie");
}

// The same refusal on every pass is told once; a new one is told again.
TEST(CookieLoops, TheNormalizeLoopTellsARefusalOnceUntilItChanges) {
  ScriptedCdp cdp;
  cdp.reply("Storage.getCookies", jar({cookie("c", "v", "foreign.test")}));
  // Atomic because the handler counts on the loop's thread. A reply of "{}" without a success
  // member counts as success, which is what lets pass 4 clear the remembered refusal.
  std::atomic<int> passes = 0;
  cdp.on("Network.setCookie", [&](const test::CdpCall&) -> util::Result<std::string> {
    // Passes 1-3 refuse alike, pass 4 succeeds, pass 5 onwards refuse alike again.
    const int pass = ++passes;
    if (pass == 4) return std::string("{}");
    return std::string(R"({"success":false})");
  });
  auto conf = serverAt("http://srv.test/");
  // The loop wants a shared pointer, but the fake lives on the stack, so the deleter does nothing.
  // This holds only because the thread is joined at the end of the inner block, before `cdp` goes
  // away.
  auto conn = std::shared_ptr<cdp::cdp>(&cdp, [](cdp::cdp*) {});
  testing::internal::CaptureStderr();
  {
    util::StopSource stop;
    // Declared after `stop`, so it is destroyed and joined first. The lambda takes no
    // std::stop_token, so the thread's own stop request cannot end the loop; requestStop has to
    // come before the block ends or the join would wait forever.
    std::jthread normalize(
        [&] { normalizeLoop(conn, sessionIs("MAIN"), conf, std::chrono::milliseconds(5), stop.token()); });
    // Seven set commands mean that passes 5 and 6 are over, so a repeated message would have shown
    // by then. Pass 1 tells, 2 and 3 are silent, 4 succeeds, 5 tells again and 6 is silent, which
    // makes two messages.
    EXPECT_TRUE(cdp.waitForCount("Network.setCookie", 7));
    stop.requestStop();
  }
  const std::string told = "Cookie 规范化失败（c）: 浏览器拒绝保存该 Cookie\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), told + told);
}

// A browser whose main page lists `apps` and whose jar the test can change between passes.
struct mirrorBrowser {
  ScriptedCdp cdp;
  std::string apps;
  std::vector<std::string> cookies;

  mirrorBrowser() {
    cdp.reply("Page.getFrameTree", R"({"frameTree":{"frame":{"id":"F1","url":"http://srv.test/"}}})");
    cdp.reply("Page.createIsolatedWorld", R"({"executionContextId":77})");
    cdp.on("Runtime.evaluate", [this](const CdpCall&) -> util::Result<std::string> {
      boost::json::object result{{"type", "string"}, {"value", apps}};
      return util::json::write(boost::json::object{{"result", result}});
    });
    cdp.on("Storage.getCookies", [this](const CdpCall&) -> util::Result<std::string> { return jar(cookies); });
  }
  // Names of the cookies set in the last pass, each as "<path> <name>=<value>".
  std::vector<std::string> pass(const settings::serverConf& conf, MirrorTable& table) {
    // Calls pile up in the fake over its whole life, so only those past the earlier count belong
    // to this pass. They are counted as sent, whether or not the browser accepted them, which the
    // tests of refused copies rely on.
    std::size_t before = cdp.callsOf("Network.setCookie").size();
    mirrorPass(cdp, sessionIs("MAIN"), conf, table);
    auto all = cdp.callsOf("Network.setCookie");
    std::vector<std::string> out;
    for (std::size_t i = before; i < all.size(); ++i) {
      const auto& p = all[i].params;
      out.push_back(std::string(p.at("path").as_string()) + " " + std::string(p.at("name").as_string()) + "=" +
                    std::string(p.at("value").as_string()));
    }
    return out;
  }
};

TEST(MirrorPass, CopiesCookiesOfTheAppSiteToTheServerPath) {
  mirrorBrowser b;
  b.apps = R"([{"id":"app1","host":"a.b.c"}])";
  // The app host "a.b.c" has the site "b.c", and a cookie is copied when its own domain reduces to
  // the same site. ".b.c" and "X.B.C" match, as dots at the ends and letter case do not count.
  // "bb.c" does not, because whole labels are compared, and neither does the bare parent "c".
  b.cookies = {cookie("n1", "v1", "a.b.c", R"("path":"/x","expires":1893456000.9,"httpOnly":true)"),
               cookie("n2", "v2", "b.c"),
               cookie("n3", "v3", ".b.c"),
               cookie("n4", "v4", "X.B.C"),
               cookie("n5", "v5", "b.d"),
               cookie("n6", "v6", "bb.c"),
               cookie("n7", "v7", "c"),
               cookie("n8", "v8", "a.b.c", R"("path":"/","expires":0.5,"httpOnly":false)")};
  auto conf = serverAt("https://srv.example.com:8443/");
  MirrorTable table;
  EXPECT_EQ(b.pass(conf, table), (std::vector<std::string>{"/app/app1 n1=v1", "/app/app1 n2=v2", "/app/app1 n3=v3",
                                                           "/app/app1 n4=v4", "/app/app1 n8=v8"}));

  auto sent = sentCookies(b.cdp);
  // The copy is set through the url alone, with no domain member, so it belongs to the server's
  // host only. The url keeps the port and the path is the app's, not the cookie's old "/x". The
  // expiry is cut to whole seconds: 1893456000.9 becomes 1893456000.
  EXPECT_EQ(sent[0], R"({"name":"n1","value":"v1","url":"https://srv.example.com:8443/app/app1","path":"/app/app1",)"
                     R"("secure":false,"sameSite":"Lax","httpOnly":true,"expires":1893456000})");
  EXPECT_EQ(sent[1], R"({"name":"n2","value":"v2","url":"https://srv.example.com:8443/app/app1","path":"/app/app1",)"
                     R"("secure":false,"sameSite":"Lax","httpOnly":false})");
  // Cut to whole seconds this would be 0, the epoch, which the browser takes as expired.
  EXPECT_EQ(sent[4].find("expires"), std::string::npos) << sent[4];

  // The list is asked for in a world of the top frame that the page's scripts cannot reach.
  auto world = b.cdp.callsOf("Page.createIsolatedWorld").at(0);
  EXPECT_EQ(world.session, "MAIN");
  EXPECT_EQ(world.params.at("frameId"), "F1");
  auto evaluate = b.cdp.callsOf("Runtime.evaluate").at(0);
  EXPECT_EQ(evaluate.session, "MAIN");
  EXPECT_EQ(evaluate.params.at("contextId"), 77);
  EXPECT_EQ(std::string_view(evaluate.params.at("expression").as_string()), appListExpression);
  EXPECT_EQ(evaluate.params.at("awaitPromise"), true);
  EXPECT_EQ(evaluate.params.at("returnByValue"), true);
}

// Without a world of its own the list is not asked for at all: the page's own world
// would answer with whatever its scripts put there.
TEST(MirrorPass, WithoutAnIsolatedWorldNothingIsAskedOrCopied) {
  for (std::string step : {"Page.getFrameTree", "Page.createIsolatedWorld"}) {
    SCOPED_TRACE(step);
    mirrorBrowser b;
    b.apps = R"([{"id":"app1","host":"a.b.c"}])";
    b.cookies = {cookie("n1", "v1", "a.b.c")};
    b.cdp.refuse(step, "no such frame");
    MirrorTable table;
    EXPECT_TRUE(b.pass(serverAt("http://srv.test/"), table).empty());
    EXPECT_TRUE(b.cdp.callsOf("Runtime.evaluate").empty());
  }
}

TEST(MirrorPass, SetsAgainOnlyWhenTheValueChanges) {
  mirrorBrowser b;
  b.apps = R"([{"id":"one","host":"app.test"},{"id":"two","host":"www.app.test"}])";
  // A value never seen compares equal to an empty one, so "e" is not sent at first. Once "x" has
  // been mirrored, going back to empty is a change and is sent, since otherwise the server would
  // keep the old value.
  b.cookies = {cookie("s", "v1", "app.test"), cookie("e", "", "app.test")};
  auto conf = serverAt("http://srv.test/");
  MirrorTable table;
  // Both apps share the site and get their own copy; the empty value counts as mirrored.
  EXPECT_EQ(b.pass(conf, table), (std::vector<std::string>{"/app/one s=v1", "/app/two s=v1"}));
  EXPECT_TRUE(b.pass(conf, table).empty());

  b.cookies = {cookie("s", "v2", "app.test"), cookie("e", "x", "app.test")};
  EXPECT_EQ(b.pass(conf, table),
            (std::vector<std::string>{"/app/one s=v2", "/app/one e=x", "/app/two s=v2", "/app/two e=x"}));
  // "v1" was mirrored two steps earlier but is sent again, because the table holds only the latest
  // value for each app and name, not a history.
  b.cookies = {cookie("s", "v1", "app.test"), cookie("e", "", "app.test")};
  EXPECT_EQ(b.pass(conf, table),
            (std::vector<std::string>{"/app/one s=v1", "/app/one e=", "/app/two s=v1", "/app/two e="}));

  // A refused copy is not remembered and is tried again in the next pass, whether the
  // browser says so with an error or with success false.
  b.cookies = {cookie("s", "v3", "app.test")};
  // The table still says "v1" through both refused passes, so "v3" keeps differing and is sent
  // each time. It is recorded only after the accepted pass, and the one after that sends nothing.
  b.cdp.refuse("Network.setCookie");
  EXPECT_EQ(b.pass(conf, table).size(), 2u);
  b.cdp.reply("Network.setCookie", R"({"success":false})");
  EXPECT_EQ(b.pass(conf, table).size(), 2u);
  b.cdp.reply("Network.setCookie", R"({"success":true})");
  EXPECT_EQ(b.pass(conf, table), (std::vector<std::string>{"/app/one s=v3", "/app/two s=v3"}));
  EXPECT_TRUE(b.pass(conf, table).empty());
}

TEST(MirrorPass, SameNameFromTwoDomainsIsSetEveryPassInReplyOrder) {
  mirrorBrowser b;
  b.apps = R"([{"id":"one","host":"app.test"}])";
  // Both domains reduce to "app.test", so the two cookies share one table entry and one target
  // path. Each pass finds "b" remembered, sends "a", then finds "a" and sends "b". The order
  // matters: the later cookie in the reply is the one the browser ends up with.
  b.cookies = {cookie("s", "a", "app.test"), cookie("s", "b", "www.app.test")};
  auto conf = serverAt("http://srv.test/");
  MirrorTable table;
  EXPECT_EQ(b.pass(conf, table), (std::vector<std::string>{"/app/one s=a", "/app/one s=b"}));
  EXPECT_EQ(b.pass(conf, table), (std::vector<std::string>{"/app/one s=a", "/app/one s=b"}));
}

TEST(MirrorPass, UnusableAppListsStopThePassBeforeTheJarIsRead) {
  // An entry of the wrong type spoils the whole list, even after a good one, as in the first case.
  // Entries with an empty, null or missing id or host are merely skipped. Either way no app is
  // left to copy for, so the jar need not be read.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"numeric id", R"([{"id":"ok","host":"a.test"},{"id":7,"host":"b.test"}])"},
      {"host of wrong type", R"([{"id":"ok","host":["a.test"]}])"},
      {"only empty ids and hosts", R"([{"id":"","host":"a.test"},{"id":"x","host":null},{"id":"y"}])"},
      {"empty list", "[]"},
      {"empty text", ""},
      {"not JSON", "oops"},
      {"not a list", R"({"id":"x","host":"a.test"})"},
  };
  auto conf = serverAt("http://srv.test/");
  for (const auto& [what, apps] : cases) {
    mirrorBrowser b;
    b.apps = apps;
    b.cookies = {cookie("s", "v", "a.test")};
    MirrorTable table;
    EXPECT_TRUE(b.pass(conf, table).empty()) << what;
    EXPECT_TRUE(b.cdp.callsOf("Storage.getCookies").empty()) << what;
  }
}

TEST(MirrorPass, DoesNothingWithoutSessionOriginOrPage) {
  MirrorTable table;
  {
    mirrorBrowser b;
    b.apps = R"([{"id":"one","host":"app.test"}])";
    mirrorPass(b.cdp, sessionIs(""), serverAt("http://srv.test/"), table);
    // Without a server address there is no origin to build the target url from, so the pass ends
    // before it troubles the page.
    mirrorPass(b.cdp, sessionIs("MAIN"), serverAt(""), table);
    EXPECT_TRUE(b.cdp.calls().empty());
  }
  for (const char* reply : {R"({"result":{"type":"object","subtype":"error"},"exceptionDetails":{}})",
                            R"({"result":{"type":"number","value":3}})", "not json"}) {
    ScriptedCdp cdp;
    cdp.reply("Runtime.evaluate", reply);
    mirrorPass(cdp, sessionIs("MAIN"), serverAt("http://srv.test/"), table);
    EXPECT_EQ(cdp.calls().size(), 1u) << reply;
  }
  ScriptedCdp cdp;
  cdp.refuse("Runtime.evaluate");
  mirrorPass(cdp, sessionIs("MAIN"), serverAt("http://srv.test/"), table);
  EXPECT_EQ(cdp.calls().size(), 1u);
}

TEST(SiteOf, LastTwoLabelsWithoutPublicSuffixKnowledge) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.b.c", "b.c"},          {"b.c", "b.c"},       {"intranet", "intranet"}, {".a.b.c.", "b.c"},
      {"intranet.", "intranet"}, {"x.co.uk", "co.uk"}, {"10.0.0.5", "0.5"},      {"", ""},
  };
  for (const auto& [host, site] : cases) EXPECT_EQ(siteOf(host), site) << host;
}

TEST(CookieLoops, PassOnTheirPeriodOutliveAFailedPassAndEndWhenStopped) {
  using Loop = void (*)(std::shared_ptr<cdp::cdp>, SessionAccessor, settings::serverConf&, std::chrono::milliseconds,
                        util::StopToken);
  const struct {
    const char* name;
    Loop loop;
    const char* work;  // a command only a working pass sends
  } loops[] = {
      {"normalize", static_cast<Loop>(&normalizeLoop), "Network.setCookie"},
      {"mirror", static_cast<Loop>(&mirrorLoop), "Runtime.evaluate"},
  };
  constexpr auto period = std::chrono::milliseconds(60);
  for (const auto& c : loops) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<ScriptedCdp>();
    fake->reply("Storage.getCookies", jar({cookie("c", "v", "foreign.test")}));
    fake->reply("Page.getFrameTree", R"({"frameTree":{"frame":{"id":"F1"}}})");
    fake->reply("Page.createIsolatedWorld", R"({"executionContextId":1})");
    auto conf = serverAt("http://srv.test/");
    // Every pass starts by asking for the session; the second pass fails outright.
    test::EventCounter passes;
    // Throws on the second call only. Reaching a count of 4 therefore proves that the loop caught
    // the exception and kept its period instead of ending its thread.
    SessionAccessor session = [&passes] {
      passes.tick();
      if (passes.count() == 2) throw std::runtime_error("a pass that fails");
      return std::string("MAIN");
    };
    util::StopSource stop;
    // Taken before the thread starts, so a slow start can only lengthen the measured times and
    // never break the lower bound.
    const auto start = std::chrono::steady_clock::now();
    auto loop = std::async(std::launch::async, [&] { c.loop(fake, session, conf, period, stop.token()); });

    ASSERT_TRUE(passes.waitFor(4));
    EXPECT_EQ(loop.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "ended unasked";
    // Pass k comes no sooner than k periods after the start.
    const auto times = passes.times();
    // `k` counts from zero, hence k + 1. With a period of 60 ms the passes may come at 60, 120,
    // 180 and 240 ms at the earliest, so the loop waits a full period before its first pass too.
    for (std::size_t k = 0; k < times.size(); ++k) EXPECT_GE(times[k] - start, period * static_cast<int>(k + 1)) << k;
    EXPECT_FALSE(fake->callsOf(c.work).empty());

    // Must come before the scope ends, because a future from std::async waits for its thread when
    // destroyed. The one second allowed below is far more than a period, so only a loop that
    // ignores the token exceeds it.
    stop.requestStop();
    EXPECT_EQ(loop.wait_for(std::chrono::seconds(1)), std::future_status::ready) << "still running when stopped";
  }
}

}  // namespace
}  // namespace hxd::supervise
