// The navigation callback the settings service calls when the user picks a server.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "launcher/navigation.hpp"
#include "support/scripted_cdp.hpp"

namespace hxd::launcher {
namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::CdpCall;
using test::ScriptedCdp;

std::vector<std::string> navigatedTo(const ScriptedCdp& cdp) {
  std::vector<std::string> urls;
  for (const auto& c : cdp.callsOf("Page.navigate")) urls.push_back(bj::value_to<std::string>(c.params.at("url")));
  return urls;
}

// Gives each test its own browser, holder, window and stop source. The tests build the Navigator
// in an inner block because its destructor waits for the tasks it started; what they print or
// leave behind can then be checked after the block without a race. The members here outlive that
// block, so a running task never loses them.
struct Navigation : testing::Test {
  std::shared_ptr<ScriptedCdp> cdp = std::make_shared<ScriptedCdp>();
  ConnectionHolder holder;
  supervise::mainWindow window;
  util::StopSource stop;
};

TEST_F(Navigation, WaitsForTheConnectionAndTheMainWindowThenNavigatesItsSession) {
  // Without either a task sends nothing: it tries until its limit and gives up, and its
  // message shows that it ran.
  const struct {
    const char* name;
    bool connection;
    bool window;
  } missing[] = {{"no connection", false, true}, {"no main window", true, false}};
  // The stop source is left alone here, so only the 50 ms limit can end the task. That is what
  // makes the timeout message certain once the block has closed.
  for (const auto& c : missing) {
    SCOPED_TRACE(c.name);
    auto browser = std::make_shared<ScriptedCdp>();
    ConnectionHolder h;
    supervise::mainWindow w;
    if (c.connection) h.publish(browser);
    if (c.window) w.set("S1", "T1");
    testing::internal::CaptureStderr();
    {
      Navigator navigator(h, w, {.limit = 50ms, .spacing = 5ms, .stop = stop.token()});
      navigator.navigate("http://a.test/");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "主窗口导航失败（超时）: http://a.test/\n");
    if (c.connection) {
      EXPECT_TRUE(browser->calls().empty()) << "navigated before the main window was attached";
    }
  }

  {
    Navigator navigator(holder, window, {.limit = 10s, .spacing = 5ms, .stop = stop.token()});
    // The request comes first, then the connection, then the window, so the task has to look at
    // both again on each try rather than once when it is started.
    navigator.navigate("http://a.test/");
    holder.publish(cdp);
    window.set("S1", "T1");
    ASSERT_TRUE(cdp->waitForCount("Page.navigate", 1));
    stop.requestStop();
  }
  const auto calls = cdp->callsOf("Page.navigate");
  ASSERT_EQ(calls.size(), 1u) << "a navigation the browser accepted was sent again";
  EXPECT_EQ(calls[0].session, "S1");
  EXPECT_EQ(calls[0].params, bj::parse(R"({"url":"http://a.test/"})"));
}

TEST_F(Navigation, TriesAgainWhileTheBrowserRefuses) {
  // Changed on the task's thread without a lock, which works because a single task sends the
  // commands and the test does not read it. The values 2 and 1 refuse, 0 accepts, so exactly three
  // commands are expected.
  int refusals = 2;
  cdp->on("Page.navigate", [&](const CdpCall&) -> util::Result<std::string> {
    if (refusals-- > 0) return util::fail("Cannot navigate to invalid URL");
    return "{}";
  });
  holder.publish(cdp);
  window.set("S1", "T1");
  {
    Navigator navigator(holder, window, {.limit = 10s, .spacing = 5ms, .stop = stop.token()});
    navigator.navigate("http://a.test/");
    ASSERT_TRUE(cdp->waitForCount("Page.navigate", 3));
    // Six times the spacing, long enough for a fourth command to show if the task went on after
    // being accepted.
    std::this_thread::sleep_for(30ms);
    stop.requestStop();
  }
  EXPECT_EQ(navigatedTo(*cdp), std::vector<std::string>(3, "http://a.test/"));
}

TEST_F(Navigation, OnlyTheLatestOfOverlappingRequestsIsCarriedOut) {
  holder.publish(cdp);
  {
    Navigator navigator(holder, window, {.limit = 10s, .spacing = 5ms, .stop = stop.token()});
    navigator.navigate("http://first.test/");
    navigator.navigate("http://second.test/");
    navigator.navigate("http://latest.test/");
    // Lets the tasks make several tries while no window exists. Only then is the window set, so
    // whichever requests are still alive could send at that moment, and just the last may.
    std::this_thread::sleep_for(30ms);
    window.set("S1", "T1");
    ASSERT_TRUE(cdp->waitForCount("Page.navigate", 1));
    // Time for an overtaken request to send late; without it the test could stop before a second
    // command appeared.
    std::this_thread::sleep_for(30ms);
    stop.requestStop();
  }
  EXPECT_EQ(navigatedTo(*cdp), std::vector<std::string>{"http://latest.test/"});
}

TEST_F(Navigation, GivesUpAfterItsLimitWithItsMessage) {
  holder.publish(cdp);
  cdp->refuse("Page.navigate");
  window.set("S1", "T1");
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  {
    // Nothing stops it: the navigator's end waits until the task has given up.
    Navigator navigator(holder, window, {.limit = 150ms, .spacing = 10ms, .stop = stop.token()});
    navigator.navigate("http://a.test/");
  }
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "主窗口导航失败（超时）: http://a.test/\n");
  // The lower bound shows that the task used its whole limit. The upper one is loose on purpose,
  // to hold on a slow machine. In between, a spacing of 10 ms leaves room for about fifteen tries,
  // of which only two are demanded.
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 5s);
  EXPECT_GE(cdp->callsOf("Page.navigate").size(), 2u) << "it did not try again before giving up";
  EXPECT_EQ(window.destination(), "") << "a destination given up on stays the window's destination";
}

// The watcher sends a navigation it reads meanwhile on to the destination; one the
// browser never reaches must not stay the target of every later bring-back.
TEST_F(Navigation, TheDestinationIsSetAtOnceAndKeptOnlyWhileTheBrowserIsOnItsWay) {
  struct Case {
    const char* name;
    const char* reply;
    const char* kept;
  };
  const Case cases[] = {
      {"under way", R"({"frameId":"F1","loaderId":"L2"})", "http://a.test/"},
      {"not reached", R"({"frameId":"F1","errorText":"net::ERR_ABORTED"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto browser = std::make_shared<ScriptedCdp>();
    browser->reply("Page.navigate", c.reply);
    supervise::mainWindow w;
    ConnectionHolder h;
    {
      Navigator navigator(h, w, {.limit = 10s, .spacing = 5ms, .stop = stop.token()});
      navigator.navigate("http://a.test/");
      // Nothing has been published yet, so no command can have been sent: the destination comes
      // from navigate() itself and not from a reply.
      EXPECT_EQ(w.destination(), "http://a.test/") << "set before the task runs";
      h.publish(browser);
      w.set("S1", "T1");
      ASSERT_TRUE(browser->waitForCount("Page.navigate", 1));
    }
    // Read after the navigator has gone, because the fake may count the command before the task
    // has handled its reply and decided whether to keep the destination.
    EXPECT_EQ(w.destination(), c.kept);
  }
}

TEST_F(Navigation, AStopRequestEndsAWaitingTaskWithoutTheMessage) {
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  {
    Navigator navigator(holder, window, {.limit = 60s, .spacing = 10ms, .stop = stop.token()});
    navigator.navigate("http://a.test/");
    // Gives the task time to begin waiting, so that the stop request interrupts a wait. There is
    // neither a connection nor a window, so it cannot finish by navigating.
    std::this_thread::sleep_for(20ms);
    stop.requestStop();
  }
  // Far below the 60 s limit, so the wait must have been cut short. The empty output that follows
  // separates a requested stop from a timeout, which would have printed its message.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace hxd::launcher
