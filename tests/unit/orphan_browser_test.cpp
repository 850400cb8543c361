// Ending a browser that outlived its client: the gentlest way first, each bounded in
// time, and a DevTools close only of the browser meant.
#include <gtest/gtest.h>

#include <map>

#include "orphan/devtools_close.hpp"
#include "orphan/orphan_browser.hpp"
#include "support/fake_browser.hpp"
#include "support/temp_dir.hpp"

namespace hxd::orphan {
namespace {
using namespace std::chrono_literals;
using test::FakeBrowser;
using test::FakeCommand;

// A browser that ends at the step a case chooses, and the steps tried on it.
class Scripted : public SystemFacts, public StopActions {
 public:
  std::string endsAt;  // the step after which it has gone; empty: never
  // Affects the DevTools close alone; the later steps are never refused.
  bool closeRefused = false;
  std::vector<std::string> tried;
  bool running = true;
  std::string address;

  // The pid is ignored because one object plays the single browser. Facts and actions share the
  // running flag, so a step that ends the browser shows in the next query.
  bool alive(int) override { return running; }
  util::Result<std::string> devtoolsAddress(int) override {
    if (!running) return util::fail("Connection refused");
    return address;
  }
  // Returns at once whatever the deadline, so the time a row takes is stop's own waiting.
  util::Status closeOverDevtools(const Orphan&, std::chrono::steady_clock::time_point) override {
    return act("close", closeRefused);
  }
  util::Status askToEnd(int) override { return act("term", false); }
  util::Status endForcibly(int) override { return act("kill", false); }

 private:
  // The step is recorded before it can be refused, so a refused close still appears in tried. A
  // step that does not end the browser still returns success, as a delivered but ignored request
  // would; stop therefore has to look at whether the browser runs, not just at the status.
  util::Status act(const std::string& step, bool refused) {
    tried.push_back(step);
    if (refused) return util::fail("调试端口 9333 上的浏览器不是进程 4242");
    if (step == endsAt) running = false;
    return {};
  }
};

Orphan byProcess(int pid, int port) {
  Orphan o;
  o.pid = pid;
  o.port = port;
  return o;
}

Orphan byAddress(int port, std::string address) {
  Orphan o;
  o.port = port;
  o.address = std::move(address);
  return o;
}

TEST(OrphanBrowser, StoppingTriesTheGentlestWayFirstAndTheNextOnlyWhenItStillRuns) {
  // Short waits keep the table quick: the row that never ends goes through three of them, about
  // 300 ms.
  const StopTuning quick{.closeWait = 100ms, .termWait = 100ms, .killWait = 100ms, .poll = 5ms};
  const std::string address = "ws://127.0.0.1:9333/devtools/browser/0b5e7a1e";
  struct Case {
    std::string label;
    Orphan orphan;
    std::string endsAt;
    bool closeRefused = false;
    std::vector<std::string> tried;
    std::string error;  // empty: stopped
  };
  // What is known of the orphan decides the steps. With port 0 there is nothing to ask over
  // DevTools, so stopping begins with "term"; with an address but no pid there is no process to
  // signal, so it ends after "close". A refused close moves on to "term" like an ignored one.
  const std::vector<Case> cases{
      {"closes when asked over DevTools", byProcess(4242, 9333), "close", false, {"close"}},
      {"ignores the close, ends on request", byProcess(4242, 9333), "term", false, {"close", "term"}},
      {"another browser on its port, ended by force", byProcess(4242, 9333), "kill", true, {"close", "term", "kill"}},
      {"never ends", byProcess(4242, 9333), "", false, {"close", "term", "kill"}, "进程 4242 仍在运行"},
      {"no DevTools port", byProcess(4242, 0), "term", false, {"term"}},
      // Known by its address alone: it can only be asked over DevTools.
      {"known by its address, closes", byAddress(9333, address), "close", false, {"close"}},
      {"known by its address, stays", byAddress(9333, address), "", false, {"close"}, "调试端口 9333 上的浏览器仍在运行"},
  };
  test::TempDir profile;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scripted browser;
    browser.endsAt = c.endsAt;
    browser.closeRefused = c.closeRefused;
    browser.address = address;
    // The same object serves as facts and as actions, which is what lets stop see the effect of
    // its steps.
    auto stopped = stop(profile.str(), c.orphan, quick, browser, browser);
    // An exact comparison, so it also proves that no further step follows once the browser has
    // gone.
    EXPECT_EQ(browser.tried, c.tried);
    EXPECT_EQ(stopped.has_value(), c.error.empty());
    if (!stopped) {
      EXPECT_EQ(stopped.error().text, c.error);
    }
  }
  // The process is named when its pid is known, even though a port is known too.
  EXPECT_EQ(stoppedLine(byProcess(4242, 9333)), "发现上次遗留的 Chrome（进程 4242），已将其关闭\n");
  EXPECT_EQ(stoppedLine(byAddress(9333, address)), "发现上次遗留的 Chrome（调试端口 9333），已将其关闭\n");
}

// The browser's answer to SystemInfo.getProcessInfo, naming `browserPid` as its browser.
std::string processInfo(const FakeCommand& c, int browserPid) {
  // The renderer is listed first, with id 4242, on purpose. When browserPid is 5151, a check that
  // took the first entry, or any entry with a matching id, would accept the wrong browser; the
  // entry of type "browser" has to decide.
  return FakeBrowser::reply(c, R"({"processInfo":[{"type":"renderer","id":4242,"cpuTime":0},)"
                               R"({"type":"browser","id":)" +
                                   std::to_string(browserPid) + R"(,"cpuTime":0.5}]})");
}

TEST(OrphanBrowser, ADevtoolsCloseReachesOnlyTheBrowserProcessMeant) {
  struct Case {
    std::string label;
    int pid;  // 0: any browser at the address
    // Gives the messages to send back for one command; an empty list leaves the command
    // unanswered.
    FakeBrowser::Responder answer;
    std::string error;  // empty: closed
    std::vector<std::string> methods;
  };
  const std::vector<Case> cases{
      {"its browser process is the one meant", 4242,
       [](const FakeCommand& c) {
         return std::vector<std::string>{c.method == "SystemInfo.getProcessInfo" ? processInfo(c, 4242)
                                                                                 : FakeBrowser::reply(c)};
       },
       "", {"SystemInfo.getProcessInfo", "Browser.close"}},
      {"another browser took the port", 4242,
       [](const FakeCommand& c) { return std::vector<std::string>{processInfo(c, 5151)}; },
       "调试端口 %d 上的浏览器不是进程 4242", {"SystemInfo.getProcessInfo"}},
      {"it will not say", 4242,
       [](const FakeCommand& c) {
         // The reply repeats the command's id, which is how a DevTools client matches an answer to
         // its request.
         return std::vector<std::string>{R"({"id":)" + std::to_string(c.id) +
                                         R"(,"error":{"code":-32601,"message":"not found"}})"};
       },
       "SystemInfo.getProcessInfo: 浏览器拒绝了请求", {"SystemInfo.getProcessInfo"}},
      {"no process asked for", 0, FakeBrowser::emptyResults(), "", {"Browser.close"}},
      // Bounded by the deadline, not by a browser that never answers.
      {"silent", 4242, [](const FakeCommand&) { return std::vector<std::string>{}; }, "SystemInfo.getProcessInfo: 超时",
       {"SystemInfo.getProcessInfo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeBrowser fake;
    fake.setResponder(c.answer);
    const auto began = std::chrono::steady_clock::now();
    // The silent row runs into this one-second deadline. The check below allows three seconds, so
    // a slow machine does not fail it while a wait without a bound would.
    auto closed = closeBrowser(fake.port(), "/devtools/browser/fake", c.pid, began + 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    if (c.error.empty()) {
      EXPECT_TRUE(closed) << closed.error().text;
    } else {
      ASSERT_FALSE(closed);
      std::string want = c.error;
      // The fake's port is known only once it runs, so the expected text has "%d" in its place
      // until here.
      if (auto at = want.find("%d"); at != std::string::npos) want.replace(at, 2, std::to_string(fake.port()));
      EXPECT_NE(closed.error().text.find(want), std::string::npos) << closed.error().text;
    }
    std::vector<std::string> methods;
    for (const auto& command : fake.commands()) methods.push_back(command.method);
    // In the rows that expect an error the list ends at SystemInfo.getProcessInfo, which shows
    // that Browser.close was not sent to a browser whose process was not confirmed. With pid 0 the
    // query is skipped and the close is sent directly.
    EXPECT_EQ(methods, c.methods);
  }
}

}  // namespace
}  // namespace hxd::orphan
