#include <gtest/gtest.h>

#include "supervise/main_frame_guard.hpp"

namespace hxd::supervise {
namespace {
using namespace std::chrono_literals;

TEST(QueryEscape, SpaceAsPlusUnreservedKeptOtherBytesUpperHex) {
  EXPECT_EQ(queryEscape("http://127.0.0.1:8081"), "http%3A%2F%2F127.0.0.1%3A8081");
  EXPECT_EQ(queryEscape("a b+c/d?e=f&g#h"), "a+b%2Bc%2Fd%3Fe%3Df%26g%23h");
  EXPECT_EQ(queryEscape("AZaz09-_.~*'()!"), "AZaz09-_.~%2A%27%28%29%21");
  EXPECT_EQ(queryEscape("桌"), "%E6%A1%8C");
  EXPECT_EQ(queryEscape(std::string_view("\0\x7f", 2)), "%00%7F");
  EXPECT_EQ(queryEscape(""), "");
  EXPECT_EQ(unreachableAddress("http://127.0.0.1:17700", "https://srv.example:8443/desk?x=1 2"),
            "http://127.0.0.1:17700/?unreachable=https%3A%2F%2Fsrv.example%3A8443%2Fdesk%3Fx%3D1+2");
}

TEST(IsOwnRequest, RootRelativeServerOrSettingsOnly) {
  const GuardView view{"http://127.0.0.1:8081", "http://127.0.0.1:8081", "http://127.0.0.1:17700"};
  const GuardView noServer{"", "", ""};
  struct {
    const char* url;
    bool own;
    bool ownWithoutServer;
  } cases[] = {
      {"/login", true, true},
      {"/", true, true},
      {"//sso.example/login", false, false},
      {"http://127.0.0.1:8081/auth/start", true, false},
      {"http://127.0.0.1:17700/?pick=1", true, false},
      {"https://sso.example/", false, false},
      {"http://127.0.0.1:80810/auth/start", false, false},
      {"http://127.0.0.1:8081@sso.example/", false, false},
      {"http://127.0.0.1:177000/", false, false},
      {"login", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isOwnRequest(c.url, view), c.own);
    EXPECT_EQ(isOwnRequest(c.url, noServer), c.ownWithoutServer);
  }
}

// One step of a main window's life: a navigation its document asks for, or a top-level
// navigation that happened, with what the guard must decide.
struct Step {
  enum { request, navigated } kind;
  std::string url;
  GuardVerdict verdict = GuardVerdict::stay;
  std::string message = {};
  std::string navigateTo = {};
  std::chrono::milliseconds at = 0ms;  // since the start of the scenario
};

struct Scenario {
  const char* name;
  GuardView view;
  std::vector<Step> steps;
};

void play(const Scenario& s) {
  SCOPED_TRACE(s.name);
  FrameGuard state;
  const auto start = GuardClock::now();
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    const Step& step = s.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " " + step.url);
    if (step.kind == Step::request) {
      state.ownRequest = isOwnRequest(step.url, s.view);
      continue;
    }
    auto d = judgeMainFrame(state, step.url, s.view, start + step.at);
    EXPECT_EQ(d.verdict, step.verdict);
    EXPECT_EQ(d.message, step.message);
    EXPECT_EQ(d.navigateTo, step.navigateTo);
  }
}

TEST(MainFrameGuard, Scenarios) {
  const std::string origin = "http://127.0.0.1:8081";
  const std::string settings = "http://127.0.0.1:17700";
  const std::string current = origin + "/desk";
  const GuardView full{origin, current, settings};
  const GuardView noSettings{origin, origin, ""};
  const GuardView noServer{"", "", settings};
  const std::string destination = origin + "/elsewhere";
  const GuardView sending{origin, origin, settings, destination};
  const auto broughtBack = [&](const std::string& url) {
    return Step{Step::navigated, url, GuardVerdict::bringBack, "主帧被导航到 " + url + "，回捕到 " + origin + "\n",
                origin + "/"};
  };
  const auto letThrough = [](const std::string& url) {
    return Step{Step::navigated, url, GuardVerdict::letThrough, "主帧经同源请求外出（登录跳转），放行: " + url + "\n"};
  };
  const std::string fallbackTo = settings + "/?unreachable=http%3A%2F%2F127.0.0.1%3A8081%2Fdesk";
  const std::string fallbackLine = "服务器地址打不开（http://127.0.0.1:8081/desk），转入设置页\n";

  const Scenario scenarios[] = {
      {"own addresses stay",
       full,
       {{Step::navigated, origin + "/any/path?q=1"}, {Step::navigated, settings + "/?pick=1"}}},
      {"a foreign link is brought back", full, {broughtBack("https://foreign.example/x")}},
      {"look-alikes of the server and the settings page are foreign",
       full,
       {broughtBack("http://127.0.0.1:80810/x"), broughtBack("http://127.0.0.1:8081.evil.test/"),
        broughtBack("http://127.0.0.1:8081@evil.test/"), broughtBack("http://127.0.0.1:177001/?pick=1")}},
      {"a look-alike does not count as coming home from a sign-in",
       full,
       {{Step::request, "/login"},
        letThrough("https://sso.example/"),
        {Step::navigated, "http://127.0.0.1:80810/", GuardVerdict::stayOut},
        {Step::navigated, origin, GuardVerdict::stay},
        {Step::request, "http://127.0.0.1:80810/"},
        broughtBack("http://127.0.0.1:80810/")}},
      {"sign-in through the server is let through until back home",
       full,
       {{Step::request, "/login"},
        {Step::navigated, origin + "/login"},
        letThrough("https://sso.example/authorize"),
        {Step::navigated, "https://sso.example/consent", GuardVerdict::stayOut},
        {Step::request, "https://sso.example/next"},
        {Step::navigated, "https://sso2.example/", GuardVerdict::stayOut},
        {Step::navigated, origin + "/callback"},
        broughtBack("https://foreign.example/")}},
      {"an absolute address on the server counts as own request",
       full,
       {{Step::request, origin + "/auth"}, letThrough("https://sso.example/")}},
      {"a protocol-relative request does not count",
       full,
       {{Step::request, "//sso.example/"}, broughtBack("https://sso.example/")}},
      {"no server address: foreign pages stay, silently unless requested",
       noServer,
       {{Step::navigated, "https://foreign.example/", GuardVerdict::unguarded},
        {Step::request, "/x"},
        letThrough("https://sso.example/")}},
      {"error page goes to the settings page, spaced by five seconds",
       full,
       {{Step::navigated, "chrome-error://chromewebdata/", GuardVerdict::fallback, fallbackLine, fallbackTo, 0ms},
        {Step::navigated, "chrome-error://chromewebdata/", GuardVerdict::tooSoon, {}, {}, 3000ms},
        {Step::navigated, "chrome-error://chromewebdata/", GuardVerdict::tooSoon, {}, {}, 5000ms},
        {Step::navigated, "chrome-error://chromewebdata/", GuardVerdict::fallback, fallbackLine, fallbackTo, 5001ms},
        {Step::navigated, "chrome-error://chromewebdata/", GuardVerdict::tooSoon, {}, {}, 9000ms}}},
      {"the fallback leaves the flags alone",
       full,
       {{Step::request, "/login"},
        letThrough("https://sso.example/"),
        {Step::navigated, "chrome-error://chromewebdata/", GuardVerdict::fallback, fallbackLine, fallbackTo},
        {Step::navigated, "https://sso.example/2", GuardVerdict::stayOut}}},
      {"without a settings page an error page is just foreign",
       noSettings,
       {broughtBack("chrome-error://chromewebdata/")}},
      {"while the client sends the window somewhere, a bring-back goes there",
       sending,
       {{Step::navigated, "http://127.0.0.1:9090/", GuardVerdict::bringBack,
         "主帧被导航到 http://127.0.0.1:9090/，回捕到 " + origin + "\n", origin + "/elsewhere"},
        {Step::navigated, origin + "/elsewhere"}}},
  };
  for (const auto& s : scenarios) play(s);
}

}  // namespace
}  // namespace hxd::supervise
