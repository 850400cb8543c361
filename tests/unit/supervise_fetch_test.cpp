#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>

#include "settings/server_conf.hpp"
#include "supervise/devtools_request.hpp"
#include "supervise/fetch_handler.hpp"
#include "support/fake_browser.hpp"
#include "support/scripted_cdp.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace hxd::supervise {
namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::ScriptedCdp;

struct RewriteCase {
  const char* name;
  const char* headers;  // JSON object, or "" for no table at all
  const char* url;
  const char* origin;
  std::vector<HeaderEntry> want;
  bool changed;
};

TEST(RewriteHeaders, Table) {
  const std::string srv = "http://127.0.0.1:8081";
  const RewriteCase cases[] = {
      {"no table", "", "http://other.example/", "http://127.0.0.1:8081", {}, false},
      {"empty table", "{}", "http://other.example/", "http://127.0.0.1:8081", {}, false},
      {"nothing to change",
       R"({"Accept":"*/*","Referer":"https://elsewhere.example/x"})",
       "http://other.example/a",
       "http://127.0.0.1:8081",
       {{"Accept", "*/*"}, {"Referer", "https://elsewhere.example/x"}},
       false},
      {"fetch metadata in any case",
       R"({"Sec-Fetch-Site":"same-origin","Accept":"a","Sec-Fetch-Mode":"cors","SEC-FETCH-DEST":"empty",)"
       R"("sec-fetch-user":"?1","sec-fetch-":"x","Sec-Fetch":"kept","Sec-CH-UA":"kept too"})",
       "http://127.0.0.1:8081/p",
       "http://127.0.0.1:8081",
       {{"Accept", "a"}, {"Sec-Fetch", "kept"}, {"Sec-CH-UA", "kept too"}},
       true},
      {"referer of the server on a foreign request: origin root only",
       R"({"Referer":"http://127.0.0.1:8081/desk/?a=1#f","Cookie":"c=1","Origin":"http://127.0.0.1:8081"})",
       "https://sso.example/auth/start?x=1#frag",
       "http://127.0.0.1:8081",
       {{"Referer", "https://sso.example/"}, {"Cookie", "c=1"}, {"Origin", "http://127.0.0.1:8081"}},
       true},
      {"header name in any case, request port kept",
       R"({"REFERER":"http://127.0.0.1:8081/"})",
       "http://127.0.0.2:9000/api",
       "http://127.0.0.1:8081",
       {{"REFERER", "http://127.0.0.2:9000/"}},
       true},
      {"ipv6 host with port",
       R"({"referer":"http://127.0.0.1:8081/x"})",
       "https://[::1]:8443/a",
       "http://127.0.0.1:8081",
       {{"referer", "https://[::1]:8443/"}},
       true},
      {"credentials in the request URL never reach the referer",
       R"({"Referer":"http://127.0.0.1:8081/x"})",
       "http://user:secret@other.example:81/a",
       "http://127.0.0.1:8081",
       {{"Referer", "http://other.example:81/"}},
       true},
      {"referer must carry the origin's port",
       R"({"Referer":"http://127.0.0.1/x"})",
       "http://other.example/",
       "http://127.0.0.1:8081",
       {{"Referer", "http://127.0.0.1/x"}},
       false},
      {"request to the server itself",
       R"({"Referer":"http://127.0.0.1:8081/x"})",
       "http://127.0.0.1:8081/api/apps",
       "http://127.0.0.1:8081",
       {{"Referer", "http://127.0.0.1:8081/x"}},
       false},
      {"a longer port is another site",
       R"({"Referer":"http://127.0.0.1:808/x"})",
       "http://127.0.0.1:8081/",
       "http://127.0.0.1:808",
       {{"Referer", "http://127.0.0.1:8081/"}},
       true},
      {"a longer host is another site",
       R"({"Referer":"https://desk.example.com/app/?t=1"})",
       "https://desk.example.com.evil.test/collect",
       "https://desk.example.com",
       {{"Referer", "https://desk.example.com.evil.test/"}},
       true},
      {"a referer on a look-alike host is not the server's",
       R"({"Referer":"https://desk.example.com.evil.test/x"})",
       "https://other.example/",
       "https://desk.example.com",
       {{"Referer", "https://desk.example.com.evil.test/x"}},
       false},
      {"user information that spells the origin",
       R"({"Referer":"http://127.0.0.1:8081/x"})",
       "http://127.0.0.1:8081@evil.test/",
       "http://127.0.0.1:8081",
       {{"Referer", "http://evil.test/"}},
       true},
      {"a host that begins with an IPv4 address is a name: its origin is the whole of it",
       R"({"Referer":"http://127.0.0.1:8081/x"})",
       "http://1.2.3.4.example:8443/x",
       "http://127.0.0.1:8081",
       {{"Referer", "http://1.2.3.4.example:8443/"}},
       true},
      {"server on an IPv4 address, request to a name that begins with it",
       R"({"Referer":"http://1.2.3.4/desk"})",
       "http://1.2.3.4.example/collect",
       "http://1.2.3.4",
       {{"Referer", "http://1.2.3.4.example/"}},
       true},
      {"empty origin: referer never rewritten, metadata still removed",
       R"({"Referer":"http://127.0.0.1:8081/x","Sec-Fetch-Site":"cross-site"})",
       "http://other.example/",
       "",
       {{"Referer", "http://127.0.0.1:8081/x"}},
       true},
      {"unparsable request URL",
       R"({"Referer":"http://127.0.0.1:8081/x"})",
       "http://exa mple.com/",
       "http://127.0.0.1:8081",
       {{"Referer", "http://127.0.0.1:8081/x"}},
       false},
      {"request URL without a host",
       R"({"Referer":"http://127.0.0.1:8081/x"})",
       "data:text/plain,hi",
       "http://127.0.0.1:8081",
       {{"Referer", "http://127.0.0.1:8081/x"}},
       false},
      {"file URL has an empty host",
       R"({"Referer":"http://127.0.0.1:8081/x","Sec-Fetch-Dest":"document"})",
       "file:///tmp/x",
       "http://127.0.0.1:8081",
       {{"Referer", "http://127.0.0.1:8081/x"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bj::value table = std::string_view(c.headers).empty() ? bj::value() : bj::parse(c.headers);
    auto got = rewriteHeaders(table.if_object(), c.url, c.origin);
    EXPECT_EQ(got.entries, c.want);
    EXPECT_EQ(got.changed, c.changed);
  }
}

// Interception on a scripted connection, taken back at the end.
struct FetchRun {
  FetchRun() : conf(dir / "config.json", {}, "http://127.0.0.1:8081") {}
  static constexpr int debugPort = 9333;
  test::TempDir dir;
  std::shared_ptr<ScriptedCdp> cdp = std::make_shared<ScriptedCdp>();
  settings::serverConf conf;
  cdp::ReaderHandlers intercepting = interceptRequests(*cdp, conf, debugPort);
};

bj::value paused(const std::string& id, const std::string& url, bj::object headers) {
  return bj::object{{"requestId", id}, {"request", bj::object{{"url", url}, {"method", "GET"}, {"headers", headers}}}};
}

TEST(FetchHandler, ContinuesWithOnlyTheIdOrTheFullNewHeaderSet) {
  FetchRun run;
  run.cdp->pushEvent("Fetch.requestPaused", paused("r1", "http://127.0.0.1:8081/", {{"Accept", "*/*"}}), "S1");
  run.cdp->pushEvent(
      "Fetch.requestPaused",
      paused("r2", "http://sso.example/a?b", {{"Referer", "http://127.0.0.1:8081/x"}, {"Sec-Fetch-Mode", "cors"}}),
      "S2");
  run.cdp->pushEvent("Fetch.requestPaused", bj::object{{"requestId", "r3"}, {"request", 5}}, "S1");
  ASSERT_TRUE(run.cdp->waitForCount("Fetch.continueRequest", 3));

  std::map<std::string, test::CdpCall> sent;
  for (auto& c : run.cdp->callsOf("Fetch.continueRequest")) sent[std::string(c.params.at("requestId").as_string())] = c;
  EXPECT_EQ(sent["r1"].session, "S1");
  EXPECT_EQ(sent["r1"].params, bj::parse(R"({"requestId":"r1"})"));
  EXPECT_EQ(sent["r2"].session, "S2");
  EXPECT_EQ(sent["r2"].params,
            bj::parse(R"({"requestId":"r2","headers":[{"name":"Referer","value":"http://sso.example/"}]})"));
  EXPECT_EQ(sent["r3"].params, bj::parse(R"({"requestId":"r3"})")) << "partly undecodable events are still answered";
}

TEST(AimsAtDevtools, TheDebugPortOnEveryHostThatReachesIt) {
  const struct {
    const char* url;
    bool aims;
  } cases[] = {
      {"http://127.0.0.1:9333/json/list", true},
      {"http://127.0.0.1:9333/json/new?about:blank", true},
      {"https://127.0.0.1:9333/", true},
      {"ws://127.0.0.1:9333/devtools/browser/x", true},
      {"http://localhost:9333/json/version", true},
      {"http://LOCALHOST.:9333/", true},
      {"http://x.y.localhost:9333/json/close/T", true},  // the browser resolves these to loopback
      {"http://[::1]:9333/json", true},
      {"http://[::ffff:7f00:1]:9333/json/list", true},  // 127.0.0.1 in IPv6 form
      {"http://0.0.0.0:9333/json/list", true},          // connects to the local host
      {"http://[::]:9333/json/list", true},
      {"http://127.0.0.1:9334/json/list", false},
      {"http://127.0.0.1:93330/", false},
      {"http://127.0.0.1/json/list", false},
      {"http://127.0.0.2:9333/json/list", false},
      {"http://notlocalhost:9333/", false},
      {"http://localhost.evil.test:9333/", false},
      {"http://[::2]:9333/", false},
      {"http://10.0.0.1:9333/", false},
      {"data:text/plain,127.0.0.1:9333", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(aimsAtDevtools(c.url, 9333), c.aims) << c.url;
  EXPECT_TRUE(aimsAtDevtools("http://127.0.0.1/json/list", 80)) << "the scheme's default port";
  EXPECT_TRUE(aimsAtDevtools("https://localhost/", 443));
  EXPECT_FALSE(aimsAtDevtools("https://localhost/", 80));
  // Read as the browser reads them: a name that begins with 127.0.0.1 is not loopback,
  // other forms of the address are.
  EXPECT_FALSE(aimsAtDevtools("http://127.0.0.1.example/json/list", 80));
  EXPECT_FALSE(aimsAtDevtools("http://127.0.0.1.nip.io:9333/json/list", 9333));
  EXPECT_TRUE(aimsAtDevtools("http://0x7f.1:9333/json/list", 9333));
  EXPECT_TRUE(aimsAtDevtools("http://127.1:9333/json/list", 9333));
}

TEST(FetchHandler, RequestsToTheDevtoolsEndpointFailBeforeAnythingElse) {
  FetchRun run;
  // Headers that would otherwise be rewritten: refusing comes first.
  const bj::object headers{{"Referer", "http://127.0.0.1:8081/x"}, {"Sec-Fetch-Mode", "cors"}};
  run.cdp->pushEvent("Fetch.requestPaused", paused("d1", "http://127.0.0.1:9333/json/list", headers), "S1");
  run.cdp->pushEvent("Fetch.requestPaused", paused("d2", "http://localhost:9333/json/new?about:blank", {}), "S2");
  run.cdp->pushEvent("Fetch.requestPaused", paused("ok", "http://127.0.0.1:9334/json/list", {}), "S1");
  ASSERT_TRUE(run.cdp->waitForCount("Fetch.failRequest", 2));
  ASSERT_TRUE(run.cdp->waitForCount("Fetch.continueRequest", 1));

  auto failed = run.cdp->callsOf("Fetch.failRequest");
  EXPECT_EQ(failed[0].session, "S1");
  EXPECT_EQ(failed[0].params, bj::parse(R"({"requestId":"d1","errorReason":"AccessDenied"})"));
  EXPECT_EQ(failed[1].session, "S2");
  EXPECT_EQ(failed[1].params, bj::parse(R"({"requestId":"d2","errorReason":"AccessDenied"})"));
  auto continued = run.cdp->callsOf("Fetch.continueRequest");
  ASSERT_EQ(continued.size(), 1u);
  EXPECT_EQ(continued[0].params, bj::parse(R"({"requestId":"ok"})"));
}

TEST(FetchHandler, ReadsTheServerOriginForEveryRequest) {
  FetchRun run;
  const bj::object headers{{"Referer", "http://127.0.0.1:8081/x"}};
  run.cdp->pushEvent("Fetch.requestPaused", paused("r1", "http://127.0.0.2:9/", headers), "S");
  ASSERT_TRUE(run.cdp->waitForCount("Fetch.continueRequest", 1));
  ASSERT_TRUE(run.conf.Connect("http://127.0.0.2:9"));
  run.cdp->pushEvent("Fetch.requestPaused", paused("r2", "http://127.0.0.2:9/", headers), "S");
  ASSERT_TRUE(run.cdp->waitForCount("Fetch.continueRequest", 2));

  auto sent = run.cdp->callsOf("Fetch.continueRequest");
  EXPECT_TRUE(sent[0].params.as_object().contains("headers"));
  EXPECT_FALSE(sent[1].params.as_object().contains("headers")) << "now a request to the server itself";
}

TEST(FetchHandler, AnswersAuthChallengesWithTheDefaultAndDropsUndecodableOnes) {
  FetchRun run;
  run.cdp->pushEvent("Fetch.authRequired", bj::object{{"authChallenge", bj::object{}}}, "S1");
  run.cdp->pushEvent("Fetch.authRequired", bj::object{{"requestId", 7}}, "S1");
  run.cdp->pushEvent("Fetch.authRequired", bj::object{{"requestId", "a1"}}, "S1");
  ASSERT_TRUE(run.cdp->waitForCount("Fetch.continueWithAuth", 1));
  run.cdp->pushEvent("Fetch.requestPaused", paused("r1", "http://127.0.0.1:8081/", {}), "S1");
  ASSERT_TRUE(run.cdp->waitForCount("Fetch.continueRequest", 1));

  auto sent = run.cdp->calls();
  ASSERT_EQ(sent.size(), 2u) << "the two undecodable challenges are dropped";
  EXPECT_EQ(sent[0].method, "Fetch.continueWithAuth");
  EXPECT_EQ(sent[0].session, "S1");
  EXPECT_EQ(sent[0].params, bj::parse(R"({"requestId":"a1","authChallengeResponse":{"response":"Default"}})"));
}

// The browser pauses requests faster than their replies come, with target events among
// them: every request is answered as it is read, in the browser's order, none waits for
// an earlier reply, and the target events reach the queue in order.
TEST(FetchHandler, AnswersEveryRequestAsItIsReadInTheBrowsersOrder) {
  constexpr int requests = 60;
  test::FakeBrowser browser;  // answers nothing
  cdp::ConnectionLimits limits;
  limits.replyLimit = 60s;
  auto dialed = cdp::dialCDP(browser.address(), limits);
  ASSERT_TRUE(dialed) << dialed.error().text;
  test::TempDir dir;
  settings::serverConf conf(dir / "config.json", {}, "http://127.0.0.1:8081");
  const cdp::ReaderHandlers intercepting = interceptRequests(**dialed, conf, 9333);
  for (int i = 0; i < requests; ++i) {
    browser.send(test::FakeBrowser::event(
        "Fetch.requestPaused", bj::serialize(paused("r" + std::to_string(i), "http://127.0.0.1:8081/", {})), "S1"));
    if (i % 20 == 0) {
      browser.send(test::FakeBrowser::event("Target.attachedToTarget", R"({"n":)" + std::to_string(i) + "}"));
    }
  }
  ASSERT_TRUE(browser.waitForFrames(requests, 10s)) << browser.frames().size() << " answered";
  std::vector<std::string> answered;
  for (const auto& c : browser.commands()) {
    EXPECT_EQ(c.method, "Fetch.continueRequest");
    EXPECT_EQ(c.sessionId, "S1");
    answered.push_back(std::string(bj::parse(c.params).at("requestId").as_string()));
  }
  std::vector<std::string> want;
  for (int i = 0; i < requests; ++i) want.push_back("r" + std::to_string(i));
  EXPECT_EQ(answered, want);
  for (int i = 0; i < requests; i += 20) {
    auto ev = (*dialed)->events().popFor(5s);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->Method, "Target.attachedToTarget");
    EXPECT_EQ(ev->Params, R"({"n":)" + std::to_string(i) + "}");
  }
}

TEST(FetchHandler, TakenBackRequestsAreQueuedForWhoeverReadsThem) {
  FetchRun run;
  run.cdp->pushEvent("Fetch.requestPaused", paused("r1", "http://127.0.0.1:8081/", {}), "S1");
  run.intercepting.clear();
  run.cdp->pushEvent("Fetch.requestPaused", paused("r2", "http://127.0.0.1:8081/", {}), "S1");
  run.cdp->pushEvent("Fetch.authRequired", bj::object{{"requestId", "a1"}}, "S1");
  EXPECT_EQ(run.cdp->trace(), std::vector<std::string>{"S1:Fetch.continueRequest"});
  EXPECT_EQ(run.cdp->events().size(), 2u);
}

}  // namespace
}  // namespace hxd::supervise
