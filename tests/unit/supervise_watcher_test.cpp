#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <future>
#include <thread>

#include "settings/server_conf.hpp"
#include "supervise/initial_watch.hpp"
#include "supervise/page_scripts.hpp"
#include "supervise/watcher.hpp"
#include "support/fake_browser.hpp"
#include "support/scripted_cdp.hpp"
#include "support/wait_until.hpp"

namespace hxd::supervise {
namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::CdpCall;
using test::ScriptedCdp;

constexpr const char* server = "http://127.0.0.1:8081";
constexpr const char* settingsAddr = "http://127.0.0.1:17700";

bj::value attached(const std::string& session, const std::string& target, const std::string& type) {
  return bj::object{{"sessionId", session},
                    {"targetInfo", bj::object{{"targetId", target}, {"type", type}, {"url", "about:blank"}}},
                    {"waitingForDebugger", false}};
}

bj::value navigated(const std::string& frame, const std::string& url, const std::string& parent = "") {
  bj::object f{{"id", frame}, {"url", url}, {"loaderId", "L"}};
  if (!parent.empty()) f["parentId"] = parent;
  return bj::object{{"frame", f}, {"type", "Navigation"}};
}

bool isLocationProbe(const CdpCall& c) {
  return c.method == "Runtime.evaluate" && c.params.is_object() && c.params.as_object().contains("returnByValue");
}

// The watcher on a scripted connection, as the launcher starts it; stopped and joined
// with every task it started when the test ends.
struct WatcherRun {
  explicit WatcherRun(std::string settings = settingsAddr, std::string runtime = server)
      : conf("", {}, std::move(runtime)), settingsAddress(std::move(settings)) {
    cdp->reply("Page.getFrameTree", R"({"frameTree":{"frame":{"id":"F1","url":"about:blank"}}})");
    cdp->reply("Runtime.evaluate", R"({"result":{"type":"string","value":"http://127.0.0.1:8081/"}})");
  }
  ~WatcherRun() {
    stop.requestStop();
    if (thread.joinable()) thread.join();
  }
  // Off: page sessions go without request interception, as HXD_NO_FETCH asks.
  void start(bool interceptPages = true) {
    thread = std::thread([this, interceptPages] {
      WatchTuning tuning{.fallbackSpacing = 5s,
                         .initialWatchLimit = 2s,
                         .initialWatchPoll = 5ms,
                         .interceptPages = interceptPages,
                         .stop = stop.token()};
      watched = watchTargets(cdp, 4242, 9333, conf, "https://ref.example/", settingsAddress, window, done, tuning);
    });
  }
  // A target attaches and the watcher finishes preparing it.
  void attach(const std::string& session, const std::string& target, const std::string& type) {
    cdp->pushEvent("Target.attachedToTarget", attached(session, target, type));
    ASSERT_TRUE(cdp->waitUntil([&](const std::vector<CdpCall>& all) {
      return std::any_of(all.begin(), all.end(), [&](const CdpCall& c) {
        return c.session == session && c.method == "Runtime.runIfWaitingForDebugger";
      });
    }));
  }
  // Blocks until every event pushed so far has been handled: a default context on a
  // probe session is answered only after everything before it.
  void settle() {
    static int probe = 0;
    const long long id = 100000 + ++probe;
    cdp->pushEvent("Runtime.executionContextCreated",
                   bj::object{{"context", bj::object{{"id", id}, {"auxData", bj::object{{"isDefault", true}}}}}},
                   "settle");
    ASSERT_TRUE(cdp->waitUntil([&](const std::vector<CdpCall>& all) {
      return std::any_of(all.begin(), all.end(), [&](const CdpCall& c) {
        return c.session == "settle" && c.params.is_object() && c.params.as_object().contains("contextId") &&
               c.params.at("contextId") == id;
      });
    }));
  }
  std::vector<CdpCall> navigations(const std::string& session) const {
    std::vector<CdpCall> out;
    for (auto& c : cdp->callsOf("Page.navigate")) {
      if (c.session == session) out.push_back(c);
    }
    return out;
  }

  std::shared_ptr<ScriptedCdp> cdp = std::make_shared<ScriptedCdp>();
  util::Status watched;  // once the thread is joined
  settings::serverConf conf;
  std::string settingsAddress;
  mainWindow window;
  util::Signal done;
  util::StopSource stop;
  std::thread thread;
};

// The events the watcher's helpers take as the connection reads them.
const std::string handledOnReader[] = {"Fetch.requestPaused",
                                       "Fetch.authRequired",
                                       "Network.requestWillBeSent",
                                       "Network.responseReceived",
                                       "Network.responseReceivedExtraInfo",
                                       "Inspector.targetReloadedAfterCrash"};

std::vector<std::string> preparation(const std::string& s, bool main, bool fetch) {
  std::vector<std::string> out;
  // Interception comes before the marker tells a page that ran unheld the debug port.
  if (fetch) out.push_back(s + ":Fetch.enable");
  out.push_back(s + ":Page.addScriptToEvaluateOnNewDocument");
  out.push_back(s + ":Runtime.evaluate");
  if (main) out.push_back(s + ":Page.getFrameTree");
  out.push_back(s + ":Network.enable");
  out.push_back(s + ":Page.enable");
  out.push_back(s + ":Target.setAutoAttach");
  out.push_back(s + ":Runtime.enable");
  out.push_back(s + ":Runtime.runIfWaitingForDebugger");
  return out;
}

std::vector<std::string> traceWithoutProbes(const ScriptedCdp& cdp) {
  std::vector<std::string> out;
  for (auto& c : cdp.calls()) {
    if (!isLocationProbe(c) && c.session != "settle")
      out.push_back((c.session.empty() ? "browser" : c.session) + ":" + c.method);
  }
  return out;
}

TEST(Watcher, PreparesPagesAndFramesInOrderAndNothingElse) {
  for (bool noFetch : {false, true}) {
    SCOPED_TRACE(noFetch ? "HXD_NO_FETCH=1" : "HXD_NO_FETCH unset");
    WatcherRun run("");
    run.start(!noFetch);
    run.attach("S1", "T1", "page");
    // A dedicated worker's requests go through its page's interception: it is only let run.
    run.cdp->pushEvent("Target.attachedToTarget", attached("W2", "TX", "worker"));
    run.attach("S2", "T2", "page");
    run.attach("S3", "T3", "iframe");
    run.settle();

    std::vector<std::string> want{"browser:Target.setAutoAttach", "browser:Target.setDiscoverTargets"};
    // Without the pages' own interception the browser's keeps them off the debug port.
    if (noFetch) want.push_back("browser:Fetch.enable");
    for (auto [s, main] : {std::pair{"S1", true}, {"S2", false}, {"S3", false}}) {
      auto p = preparation(s, main, !noFetch);
      want.insert(want.end(), p.begin(), p.end());
      if (main) want.push_back("W2:Runtime.runIfWaitingForDebugger");
    }
    want.push_back("settle:Runtime.evaluate");
    EXPECT_EQ(run.cdp->trace(), want);
    for (auto method : handledOnReader) EXPECT_TRUE(run.cdp->handles(method)) << method;
    EXPECT_EQ(run.window.get(), "S1");
    EXPECT_EQ(run.window.targetId(), "T1");

    auto calls = run.cdp->calls();
    EXPECT_EQ(calls[0].params, bj::parse(R"({"autoAttach":true,"waitForDebuggerOnStart":true,"flatten":true,)"
                                         R"("filter":[{"type":"page"},{"type":"shared_worker"},)"
                                         R"({"type":"service_worker"}]})"));
    EXPECT_EQ(calls[1].params, bj::parse(R"({"discover":true})"));
    std::size_t first = 2;
    if (noFetch) {
      EXPECT_EQ(calls[first++].params,
                bj::parse(R"({"patterns":[{"urlPattern":"*:9333/*","requestStage":"Request"}]})"));
    }
    if (!noFetch) ++first;
    const std::string marker = markSource(4242, 9333, "https://ref.example/", "");
    EXPECT_EQ(calls[first].params, (bj::object{{"source", marker}}));
    EXPECT_EQ(calls[first + 1].params, (bj::object{{"expression", marker}}));
    for (std::size_t i = 2; i < calls.size() - 1; ++i) {
      if (calls[i].session.empty() || calls[i].session == "W2") continue;
      if (calls[i].method == "Target.setAutoAttach") {
        // Frames in a process of their own are held like pages, and dedicated workers, which
        // the browser holds anyway, are attached to be let run.
        EXPECT_EQ(calls[i].params, bj::parse(R"({"autoAttach":true,"waitForDebuggerOnStart":true,"flatten":true,)"
                                             R"("filter":[{"type":"iframe"},{"type":"worker"}]})"));
      } else if (calls[i].method == "Fetch.enable") {
        EXPECT_EQ(calls[i].params, bj::parse(R"({"patterns":[{"urlPattern":"*","requestStage":"Request"}]})"));
      } else if (calls[i].method == "Network.enable") {
        EXPECT_EQ(calls[i].params,
                  bj::parse(R"({"maxTotalBufferSize":0,"maxResourceBufferSize":0,"maxPostDataSize":0})"));
      } else if (calls[i].method != "Page.addScriptToEvaluateOnNewDocument" && calls[i].method != "Runtime.evaluate") {
        EXPECT_TRUE(calls[i].params.is_null()) << calls[i].method << " is sent without parameters";
      }
    }
  }
}

// Preparation goes out at once and waits on the connection, not on the watcher: a target
// whose browser side does not answer holds up only itself.
TEST(Watcher, ATargetThatDoesNotAnswerHoldsUpOnlyItself) {
  WatcherRun run("");
  util::Signal s1Answers;
  run.cdp->on("Network.enable", [&](const CdpCall& c) -> util::Result<std::string> {
    if (c.session == "S1") s1Answers.waitFor(10s);
    return std::string("{}");
  });
  auto released = [&](const std::string& session) {
    return [session](const std::vector<CdpCall>& all) {
      return std::any_of(all.begin(), all.end(), [&](const CdpCall& c) {
        return c.session == session && c.method == "Runtime.runIfWaitingForDebugger";
      });
    };
  };
  run.start();
  run.cdp->pushEvent("Target.attachedToTarget", attached("S1", "T1", "page"));
  const auto start = std::chrono::steady_clock::now();
  run.attach("S2", "T2", "page");
  run.attach("S3", "T3", "iframe");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(released("S1")(run.cdp->calls())) << "let run before its network events are on";
  // Everything of S1 went out before S2's first command; only the release waits.
  EXPECT_EQ(run.cdp->callsOf("Runtime.enable").front().session, "S1");
  s1Answers.fire();
  EXPECT_TRUE(run.cdp->waitUntil(released("S1")));
}

TEST(Watcher, FailedPreparationStepsArePassedOver) {
  WatcherRun run("");
  run.cdp->refuse("Page.addScriptToEvaluateOnNewDocument");
  run.cdp->refuse("Network.enable");
  run.cdp->refuse("Page.getFrameTree");
  run.cdp->refuse("Runtime.enable");
  run.start();
  run.attach("S1", "T1", "page");
  run.attach("S2", "T2", "iframe");
  run.settle();
  auto want = std::vector<std::string>{"browser:Target.setAutoAttach", "browser:Target.setDiscoverTargets"};
  for (auto [s, main] : {std::pair{"S1", true}, {"S2", false}}) {
    auto p = preparation(s, main, true);
    want.insert(want.end(), p.begin(), p.end());
  }
  EXPECT_EQ(traceWithoutProbes(*run.cdp), want);
}

// Shared and service workers run apart from every page: each stays held until the browser
// refuses it the debug port, and runs again when it comes back from a stop, unless it was
// never let run or its target is gone.
TEST(Watcher, WorkersApartFromPagesRunOnlyWithTheDebugPortBlocked) {
  for (std::string type : {"shared_worker", "service_worker"}) {
    SCOPED_TRACE(type);
    WatcherRun run("");
    run.start();
    run.attach("W1", "TW1", type);
    EXPECT_EQ(traceWithoutProbes(*run.cdp),
              (std::vector<std::string>{"browser:Target.setAutoAttach", "browser:Target.setDiscoverTargets",
                                        "W1:Network.enable", "W1:Network.setBlockedURLs",
                                        "W1:Runtime.runIfWaitingForDebugger"}));
    EXPECT_EQ(run.cdp->callsOf("Network.setBlockedURLs").at(0).params, bj::parse(R"({"urls":["*:9333/*"]})"));
    EXPECT_EQ(run.cdp->callsOf("Network.enable").at(0).params,
              bj::parse(R"({"maxTotalBufferSize":0,"maxResourceBufferSize":0,"maxPostDataSize":0})"));

    run.cdp->pushEvent("Inspector.targetReloadedAfterCrash", bj::object{}, "W1");
    EXPECT_TRUE(run.cdp->waitForCount("Runtime.runIfWaitingForDebugger", 2));
    run.cdp->pushEvent("Inspector.targetReloadedAfterCrash", bj::object{}, "S9");
    run.cdp->pushEvent("Target.targetDestroyed", bj::object{{"targetId", "TW1"}});
    run.settle();
    run.cdp->pushEvent("Inspector.targetReloadedAfterCrash", bj::object{}, "W1");
    run.cdp->waitForAnswers();
    EXPECT_EQ(run.cdp->callsOf("Runtime.runIfWaitingForDebugger").size(), 2u) << "neither S9 nor a gone W1 runs";
  }
}

TEST(Watcher, AWorkerWhoseRefusalFailsStaysHeld) {
  for (std::string step : {"Network.enable", "Network.setBlockedURLs"}) {
    SCOPED_TRACE(step);
    WatcherRun run("");
    run.cdp->refuse(step, "no such target");
    testing::internal::CaptureStderr();
    run.start();
    run.cdp->pushEvent("Target.attachedToTarget", attached("W1", "TW1", "shared_worker"));
    run.settle();
    run.cdp->pushEvent("Inspector.targetReloadedAfterCrash", bj::object{}, "W1");
    run.cdp->waitForAnswers();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "工作线程 TW1 未能隔开调试端口，保持暂停: cdp 错误 -32000: no such target\n");
    EXPECT_TRUE(run.cdp->callsOf("Runtime.runIfWaitingForDebugger").empty());
  }
}

TEST(Watcher, FailedAutoAttachReportsAndEndsWithoutStartingAnything) {
  WatcherRun run;
  run.cdp->refuse("Target.setAutoAttach", "no such domain");
  run.start();
  run.thread.join();  // returns without being stopped
  // The launcher ends the run with it: nothing guards the pages.
  ASSERT_FALSE(run.watched);
  EXPECT_EQ(run.watched.error().text, "CDP 自动附身失败: cdp 错误 -32000: no such domain");
  EXPECT_FALSE(run.done.fired()) << "the main window is not gone";
  run.cdp->pushEvent("Fetch.requestPaused", bj::object{{"requestId", "r1"}});
  EXPECT_EQ(run.cdp->trace(), std::vector<std::string>{"browser:Target.setAutoAttach"});
  EXPECT_EQ(run.cdp->events().size(), 1u) << "no interception runs";
}

TEST(Watcher, MainWindowDestructionFiresDoneAndEndsTheWatcher) {
  WatcherRun run;
  run.start();
  run.attach("S1", "T1", "page");
  run.attach("S2", "T2", "page");
  run.cdp->pushEvent("Target.targetDestroyed", bj::object{{"targetId", "T2"}});
  run.cdp->pushEvent("Target.targetDestroyed", bj::object{{"targetId", "T9"}});
  run.settle();
  EXPECT_FALSE(run.done.fired()) << "a pop-up window closing is not the end";

  run.cdp->pushEvent("Target.targetDestroyed", bj::object{{"targetId", "T1"}});
  ASSERT_TRUE(run.done.waitFor(5s));
  run.cdp->pushEvent("Page.frameNavigated", navigated("F1", "https://foreign.example/"), "S1");
  run.stop.requestStop();
  run.thread.join();
  EXPECT_EQ(run.cdp->events().size(), 1u) << "no event is read after the main window is gone";
  for (auto method : handledOnReader) EXPECT_FALSE(run.cdp->handles(method)) << method << " is taken back";
}

TEST(Watcher, GuardsOnlyTheMainWindowsTopFrame) {
  WatcherRun run("");
  run.start();
  run.attach("S1", "T1", "page");
  run.attach("S2", "T2", "page");
  run.attach("S3", "T3", "iframe");
  testing::internal::CaptureStdout();
  run.cdp->pushEvent("Page.frameNavigated", navigated("C1", "https://foreign.example/child", "F1"), "S1");
  run.cdp->pushEvent("Page.frameNavigated", navigated("P1", "https://foreign.example/popup"), "S2");
  run.cdp->pushEvent("Page.frameNavigated", navigated("I1", "https://foreign.example/frame"), "S3");
  run.cdp->pushEvent("Page.frameNavigated", navigated("F1", ""), "S1");
  run.cdp->pushEvent("Page.frameNavigated", navigated("F1", "https://foreign.example/top"), "S1");
  ASSERT_TRUE(run.cdp->waitForCount("Page.navigate", 1));
  run.settle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "主帧被导航到 https://foreign.example/top，回捕到 http://127.0.0.1:8081\n");
  auto sent = run.cdp->callsOf("Page.navigate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].session, "S1");
  EXPECT_EQ(sent[0].params, bj::parse(R"({"url":"http://127.0.0.1:8081/"})"));
}

// A later start hands its address over while the window may still be finishing a
// navigation of the former server: judged after the change, that one must not undo the
// client's own navigation by sending the window to the new server's root.
TEST(Watcher, ANavigationJudgedWhileTheClientSendsTheWindowOnFollowsTheClient) {
  const std::string destination = std::string(server) + "/elsewhere";
  WatcherRun run("");
  run.start();
  run.attach("S1", "T1", "page");
  run.window.headFor(destination);
  testing::internal::CaptureStdout();
  run.cdp->pushEvent("Page.frameNavigated", navigated("F1", "http://127.0.0.1:9090/former"), "S1");
  ASSERT_TRUE(run.cdp->waitForCount("Page.navigate", 1));
  run.cdp->pushEvent("Page.frameNavigated", navigated("F1", destination), "S1");
  run.settle();
  EXPECT_EQ(run.window.destination(), "") << "arrived: forgotten";
  run.cdp->pushEvent("Page.frameNavigated", navigated("F1", "https://foreign.example/"), "S1");
  ASSERT_TRUE(run.cdp->waitForCount("Page.navigate", 2));
  run.settle();
  (void)testing::internal::GetCapturedStdout();
  std::vector<std::string> sentTo;
  for (const auto& c : run.cdp->callsOf("Page.navigate")) sentTo.push_back(bj::value_to<std::string>(c.params.at("url")));
  EXPECT_EQ(sentTo, (std::vector<std::string>{destination, std::string(server) + "/"}));
}

// A sign-in started by the page's own request is let through only when the watcher
// knows the main frame's id, from the frame tree or from a top-level navigation.
TEST(Watcher, RequestedNavigationsCountOnlyForTheKnownMainFrame) {
  for (bool frameTreeAnswers : {true, false}) {
    SCOPED_TRACE(frameTreeAnswers ? "frame tree known" : "frame tree refused");
    WatcherRun run("");
    if (!frameTreeAnswers) run.cdp->refuse("Page.getFrameTree");
    run.start();
    run.attach("S1", "T1", "page");
    run.cdp->pushEvent("Page.frameRequestedNavigation", bj::object{{"frameId", "F1"}, {"url", "/login"}}, "S1");
    run.cdp->pushEvent("Page.frameNavigated", navigated("F1", "https://sso.example/"), "S1");
    run.settle();
    EXPECT_EQ(run.navigations("S1").size(), frameTreeAnswers ? 0u : 1u);

    // Either way the navigation taught it the frame id; the next sign-in passes.
    run.cdp->pushEvent("Page.frameNavigated", navigated("F1", std::string(server) + "/"), "S1");
    run.cdp->pushEvent("Page.frameRequestedNavigation", bj::object{{"frameId", "OTHER"}, {"url", "https://x/"}}, "S1");
    run.cdp->pushEvent("Page.frameRequestedNavigation", bj::object{{"frameId", "F1"}, {"url", "/auth"}}, "S1");
    run.cdp->pushEvent("Page.frameNavigated", navigated("F1", "https://sso.example/"), "S1");
    run.settle();
    EXPECT_EQ(run.navigations("S1").size(), frameTreeAnswers ? 0u : 1u);
  }
}

TEST(Watcher, ErrorPageOfTheMainWindowGoesToTheSettingsPage) {
  WatcherRun run;
  run.start();
  run.attach("S1", "T1", "page");
  testing::internal::CaptureStdout();
  run.cdp->pushEvent("Page.frameNavigated", navigated("F1", "chrome-error://chromewebdata/"), "S1");
  run.cdp->pushEvent("Page.frameNavigated", navigated("F1", "chrome-error://chromewebdata/"), "S1");
  run.settle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "服务器地址打不开（http://127.0.0.1:8081），转入设置页\n");
  auto sent = run.navigations("S1");
  ASSERT_EQ(sent.size(), 1u) << "the second error page comes within the spacing";
  EXPECT_EQ(sent[0].params,
            bj::parse(R"({"url":"http://127.0.0.1:17700/?unreachable=http%3A%2F%2F127.0.0.1%3A8081"})"));
}

TEST(Watcher, DefaultContextsReceiveTheBundle) {
  WatcherRun run("");
  run.start();
  run.attach("S1", "T1", "page");
  auto context = [](long long id, bool isDefault) {
    return bj::object{{"context", bj::object{{"id", id}, {"auxData", bj::object{{"isDefault", isDefault}}}}}};
  };
  run.cdp->pushEvent("Runtime.executionContextCreated", context(3, false), "S1");
  run.cdp->pushEvent("Runtime.executionContextCreated", bj::object{{"context", bj::object{{"id", 4}}}}, "S1");
  run.cdp->pushEvent("Runtime.executionContextCreated", context(5, true), "S1");
  run.cdp->pushEvent("Runtime.executionContextCreated", "not an object", "S1");
  run.settle();
  std::vector<bj::value> bundles;
  for (auto& c : run.cdp->callsOf("Runtime.evaluate")) {
    if (c.session == "S1" && c.params.as_object().contains("contextId")) bundles.push_back(c.params);
  }
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_EQ(bundles[0], (bj::object{{"expression", scriptBundle()}, {"contextId", 5}}));
}

TEST(Watcher, EveryAttachmentOfTheMainWindowIsRecordedAndChecked) {
  WatcherRun run;
  run.start();
  run.attach("S1", "T1", "page");
  run.attach("S2", "T2", "page");
  ASSERT_TRUE(run.cdp->waitUntil([](const std::vector<CdpCall>& all) {
    return std::any_of(all.begin(), all.end(),
                       [](const CdpCall& c) { return isLocationProbe(c) && c.session == "S1"; });
  }));
  EXPECT_EQ(run.window.get(), "S1");
  EXPECT_EQ(run.window.targetId(), "T1");
  run.attach("S9", "T1", "page");  // the main window's target again, under a new session
  EXPECT_EQ(run.window.get(), "S9");
  EXPECT_EQ(run.window.targetId(), "T1");
  ASSERT_TRUE(run.cdp->waitUntil([](const std::vector<CdpCall>& all) {
    return std::any_of(all.begin(), all.end(),
                       [](const CdpCall& c) { return isLocationProbe(c) && c.session == "S9"; });
  }));
  for (auto& c : run.cdp->calls()) EXPECT_FALSE(isLocationProbe(c) && c.session == "S2") << "pop-ups are not checked";
  EXPECT_EQ(run.cdp->callsOf("Page.getFrameTree").size(), 2u);
}

TEST(Watcher, BridgesEachRefusedCookieWithItsOwnHopOnItsSession) {
  WatcherRun run;
  run.start();
  run.attach("S1", "T1", "page");
  const bj::array refused{bj::object{{"blockedReasons", bj::array{"SameSiteLax"}}, {"cookieLine", "planted=1"}}};
  run.cdp->pushEvent("Network.requestWillBeSent",
                     bj::object{{"requestId", "r1"}, {"request", {{"url", "https://a.test/"}}}}, "S1");
  run.cdp->pushEvent("Network.responseReceivedExtraInfo",
                     bj::object{{"requestId", "r1"}, {"statusCode", 302}, {"blockedCookies", refused}}, "S1");
  run.cdp->pushEvent("Network.requestWillBeSent",
                     bj::object{{"requestId", "r1"},
                                {"request", {{"url", "https://victim.test/"}}},
                                {"redirectResponse", {{"url", "https://a.test/"}, {"status", 302}}},
                                {"redirectHasExtraInfo", true}},
                     "S1");
  run.cdp->pushEvent("Network.responseReceived",
                     bj::object{{"requestId", "r1"}, {"response", {{"url", "https://victim.test/"}, {"status", 200}}}},
                     "S1");
  // A session the watcher never prepared has nothing to bridge with.
  run.cdp->pushEvent("Network.responseReceivedExtraInfo",
                     bj::object{{"requestId", "r2"}, {"statusCode", 200}, {"blockedCookies", refused}}, "S9");
  run.cdp->pushEvent("Network.responseReceived",
                     bj::object{{"requestId", "r2"}, {"response", {{"url", "https://x.test/"}, {"status", 200}}}},
                     "S9");
  run.settle();
  auto set = run.cdp->callsOf("Network.setCookie");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].session, "S1");
  EXPECT_EQ(set[0].params.at("url"), "https://a.test/");
}

// The reader hands on a session's first network events as soon as it reads them, which
// may be before the watcher has the reply to Network.enable; a session whose
// Network.enable fails has nothing to bridge.
TEST(Watcher, NetworkEventsReadBeforeTheEnableReplyCountAndRefusedSessionsBridgeNothing) {
  WatcherRun run("");
  const bj::array refused{bj::object{{"blockedReasons", bj::array{"SameSiteLax"}}, {"cookieLine", "early=1"}}};
  run.cdp->on("Network.enable", [&](const CdpCall& c) -> util::Result<std::string> {
    run.cdp->pushEvent("Network.responseReceivedExtraInfo",
                       bj::object{{"requestId", "r1"}, {"statusCode", 200}, {"blockedCookies", refused}}, c.session);
    if (c.session == "S2") return util::fail("cdp 错误 -32000: refused");
    return std::string("{}");
  });
  run.start();
  run.attach("S1", "T1", "page");
  run.attach("S2", "T2", "iframe");
  for (auto session : {"S1", "S2"}) {
    run.cdp->pushEvent("Network.responseReceived",
                       bj::object{{"requestId", "r1"}, {"response", {{"url", "https://a.test/"}, {"status", 200}}}},
                       session);
  }
  run.settle();
  auto set = run.cdp->callsOf("Network.setCookie");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].session, "S1");
  EXPECT_EQ(set[0].params.at("name"), "early");
}

// The watcher waits for a reply while the browser sends more page events than the general
// queue holds, then new targets and paused requests, then that reply. Nothing on the way
// from the reader to the watcher may wait for the watcher: the reply is read, every target
// is prepared and every request answered, long before the reply limit.
TEST(Watcher, AFullGeneralQueueHoldsUpNeitherRepliesNorTargetsNorRequests) {
  constexpr int newTargets = 4;
  constexpr int requests = 3;
  test::FakeBrowser browser;
  browser.setResponder([](const test::FakeCommand& c) {
    std::vector<std::string> frames;
    if (c.method == "Network.enable" && c.sessionId == "S1") {
      for (int i = 0; i < 6; ++i) {
        frames.push_back(
            test::FakeBrowser::event("Page.frameNavigated", bj::serialize(navigated("X", "about:blank")), "OTHER"));
      }
      for (int i = 0; i < newTargets; ++i) {
        const std::string n = std::to_string(i + 2);
        frames.push_back(
            test::FakeBrowser::event("Target.attachedToTarget", bj::serialize(attached("S" + n, "T" + n, "iframe"))));
      }
      for (int i = 0; i < requests; ++i) {
        frames.push_back(test::FakeBrowser::event(
            "Fetch.requestPaused",
            R"({"requestId":"r)" + std::to_string(i) + R"(","request":{"url":"http://127.0.0.1:8081/","headers":{}}})",
            "S1"));
      }
    }
    frames.push_back(test::FakeBrowser::reply(c));
    return frames;
  });
  cdp::ConnectionLimits limits;
  limits.replyLimit = 20s;
  limits.eventsCapacity = 4;
  auto dialed = cdp::dialCDP(browser.address(), limits);
  ASSERT_TRUE(dialed) << dialed.error().text;
  settings::serverConf conf("", {}, server);
  mainWindow window;
  util::Signal done;
  util::StopSource stop;
  auto watcher = std::async(std::launch::async, [&] {
    WatchTuning tuning{.stop = stop.token()};
    watchTargets(*dialed, 4242, 9333, conf, "", "", window, done, tuning);
  });
  // Whatever still waits for room in the general queue gets it, so that the watcher's
  // tasks can end.
  std::shared_ptr<void> endWatcher(nullptr, [&](void*) {
    stop.requestStop();
    while (watcher.wait_for(5ms) != std::future_status::ready) {
      while ((*dialed)->events().tryPop()) {
      }
    }
  });
  browser.send(test::FakeBrowser::event("Target.attachedToTarget", bj::serialize(attached("S1", "T1", "page"))));

  auto count = [&](const std::string& method) {
    auto all = browser.commands();
    return std::count_if(all.begin(), all.end(), [&](const test::FakeCommand& c) { return c.method == method; });
  };
  EXPECT_TRUE(test::waitUntil([&] { return count("Page.enable") == 1 + newTargets; }, 5s))
      << count("Page.enable") << " targets prepared past their network step";
  EXPECT_TRUE(test::waitUntil([&] { return count("Fetch.continueRequest") == requests; }, 5s))
      << count("Fetch.continueRequest") << " requests answered";
}

// initialWatch on its own: what the main window shows decides when it stops.
TEST(InitialWatch, Outcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> hrefs;  // answers in turn, the last repeated; "!" fails the command
    std::string runtime;
    InitialOutcome want;
    std::size_t probes;  // how many times it asked (0: do not check)
  } cases[] = {
      {"already on the server", {"http://127.0.0.1:8081/desk"}, server, InitialOutcome::onServer, 1},
      {"already on the settings page", {"http://127.0.0.1:17700/?pick=1"}, server, InitialOutcome::onSettings, 1},
      {"loading, then the server", {"", "about:blank", "http://127.0.0.1:8081/"}, server, InitialOutcome::onServer, 3},
      {"blank for the whole limit", {"about:blank"}, server, InitialOutcome::timedOut, 0},
      {"look-alikes of the server and the settings page are neither",
       {"http://127.0.0.1:80810/", "http://127.0.0.1:177000/", "http://127.0.0.1:8081@evil.test/"},
       server,
       InitialOutcome::timedOut,
       0},
      {"no server address: any page will do", {"", "about:blank"}, "", InitialOutcome::onServer, 2},
      {"the page cannot be asked", {"!"}, server, InitialOutcome::commandFailed, 1},
      {"error page", {"about:blank", "chrome-error://chromewebdata/"}, server, InitialOutcome::sentToSettings, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cdp = std::make_shared<ScriptedCdp>();
    std::atomic<std::size_t> asked = 0;
    cdp->on("Runtime.evaluate", [&](const CdpCall&) -> util::Result<std::string> {
      const std::string& href = c.hrefs[std::min(asked++, c.hrefs.size() - 1)];
      if (href == "!") return util::fail("cdp: 连接已断开");
      return bj::serialize(bj::object{{"result", bj::object{{"type", "string"}, {"value", href}}}});
    });
    settings::serverConf conf("", {}, c.runtime);
    testing::internal::CaptureStdout();
    auto got = initialWatch(cdp, "S1", conf, settingsAddr, {.limit = 200ms, .poll = 5ms});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.want);
    if (c.probes) {
      EXPECT_EQ(asked.load(), c.probes);
    }
    for (auto& probe : cdp->callsOf("Runtime.evaluate")) {
      EXPECT_EQ(probe.session, "S1");
      EXPECT_EQ(probe.params, bj::parse(R"({"expression":"location.href","returnByValue":true})"));
    }
    auto sent = cdp->callsOf("Page.navigate");
    if (c.want == InitialOutcome::sentToSettings) {
      EXPECT_EQ(out, "服务器地址打不开（http://127.0.0.1:8081），转入设置页\n");
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].session, "S1");
      EXPECT_EQ(sent[0].params,
                bj::parse(R"({"url":"http://127.0.0.1:17700/?unreachable=http%3A%2F%2F127.0.0.1%3A8081"})"));
    } else {
      EXPECT_EQ(out, "");
      EXPECT_TRUE(sent.empty());
    }
  }
}

}  // namespace
}  // namespace hxd::supervise
