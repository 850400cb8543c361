// The client binary with real Chromium and the test web desktop: the app window opens on
// the desktop, its top frame is kept on the server (a look-alike of it is not the
// server), requests leaving the server have their Referer rewritten, and closing the app
// window ends the client. A second DevTools connection drives and observes the browser.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "harness/client_under_test.hpp"
#include "harness/test_desktop.hpp"
#include "support/loopback_http_server.hpp"
#include "support/refusing_port.hpp"
#include "support/wait_until.hpp"

namespace hxd {
namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Client;
using test::is;
using test::jsString;
using test::startsWith;
using test::TestDesktop;
using test::waitUntilSupervised;

TEST(WatcherChromium, KeepsTheAppWindowOnTheServerButLetsSignInsThrough) {
  TestDesktop desktop;
  Client client(desktop.origin + "/");
  test::Page app = client.app();
  ASSERT_EQ(app.waitForHref(is(desktop.origin + "/")), desktop.origin + "/") << client.proc().err();
  EXPECT_EQ(app.eval("document.title"), "Test Desktop");
  ASSERT_TRUE(waitUntilSupervised(app, desktop));

  // A link straight to a foreign site is brought back to the server's root.
  app.eval("history.replaceState(null, '', '/deep/page?x=1'); document.getElementById('foreign').click()");
  ASSERT_TRUE(
      client.proc().waitForOutput("主帧被导航到 " + desktop.foreign + "/signin，回捕到 " + desktop.origin + "\n", 20s))
      << client.proc().out();
  EXPECT_EQ(app.waitForHref(is(desktop.origin + "/")), desktop.origin + "/");

  // A same-origin request that the server redirects to the sign-in site is let through,
  // and the window stays there.
  app.eval("document.getElementById('login').click()");
  ASSERT_TRUE(
      client.proc().waitForOutput("主帧经同源请求外出（登录跳转），放行: " + desktop.foreign + "/signin\n", 20s))
      << client.proc().out();
  EXPECT_EQ(app.waitForHref(startsWith(desktop.foreign)), desktop.foreign + "/signin");

  // Back on the server, the next foreign navigation is guarded again.
  app.eval("document.getElementById('back').click()");
  ASSERT_EQ(app.waitForHref(startsWith(desktop.origin)), desktop.origin + "/");
  app.eval("location.href = " + jsString(desktop.foreign + "/elsewhere"));
  ASSERT_TRUE(client.proc().waitForOutput("主帧被导航到 " + desktop.foreign + "/elsewhere，回捕到 ", 20s))
      << client.proc().out();
  EXPECT_EQ(app.waitForHref(is(desktop.origin + "/")), desktop.origin + "/");
  // The watcher judges navigations in order: a wrong bring-back of the sign-in page
  // would have been reported before that of /elsewhere.
  const std::string out = client.proc().out();
  EXPECT_EQ(out.find("主帧被导航到 " + desktop.foreign + "/signin", out.find("放行: ")), std::string::npos) << out;
}

TEST(WatcherChromium, ALookAlikeOfTheServerIsBroughtBack) {
  test::LoopbackHttpServer lookAlike(
      [](const test::HttpRequest&) { return test::textResponse(200, "text/html", "<p>look-alike</p>"); }, "127.0.0.2");
  TestDesktop desktop;
  Client client(desktop.origin + "/");
  test::Page app = client.app();
  ASSERT_EQ(app.waitForHref(is(desktop.origin + "/")), desktop.origin + "/");
  ASSERT_TRUE(waitUntilSupervised(app, desktop));

  // Its address begins with the server's origin, as user information.
  const std::string url = desktop.origin + "@" + lookAlike.origin().substr(7) + "/";
  app.eval("location.href = " + jsString(url));
  ASSERT_TRUE(client.proc().waitForOutput("主帧被导航到 " + url + "，回捕到 " + desktop.origin + "\n", 20s))
      << client.proc().out();
  EXPECT_EQ(app.waitForHref(is(desktop.origin + "/")), desktop.origin + "/");
}

TEST(WatcherChromium, RequestsLeavingTheServerCarryTheirOwnOriginAsReferer) {
  TestDesktop desktop;
  Client client(desktop.origin + "/");
  test::Page app = client.app();
  ASSERT_EQ(app.waitForHref(is(desktop.origin + "/")), desktop.origin + "/");
  ASSERT_EQ(app.eval("history.replaceState(null, '', '/deep/page?x=1')"), bj::value());

  ASSERT_TRUE(waitUntilSupervised(app, desktop));
  auto lastProbe = [&] { return bj::parse(desktop.get("/__probes")).as_array().back(); };
  ASSERT_EQ(app.eval("probeForeign('out')"), true);
  EXPECT_EQ(lastProbe(),
            (bj::value{{"site", "foreign"}, {"target", "/probe/out"}, {"referer", desktop.foreign + "/"}}));
  ASSERT_EQ(app.eval("fetch('/probe/home').then(r => r.ok)"), true);
  EXPECT_EQ(
      lastProbe(),
      (bj::value{{"site", "desktop"}, {"target", "/probe/home"}, {"referer", desktop.origin + "/deep/page?x=1"}}));
}

// With the settings service the error page sends the window on to it; without it (all
// twenty ports it tries are taken) the window shows the browser's error page.
TEST(WatcherChromium, UnreachableServerLeadsToTheSettingsPageOrWithoutItTheErrorPage) {
  constexpr int settingsPorts = 20;
  test::RefusingPort server;
  for (const bool withService : {true, false}) {
    SCOPED_TRACE(withService ? "with the settings service" : "without the settings service");
    std::optional<test::RefusingPort> taken;
    std::vector<std::string> extra;
    if (!withService) {
      taken.emplace(settingsPorts);
      extra = {"-conf-port", std::to_string(taken->port())};
    }
    Client client(test::ClientOptions{.url = server.origin() + "/", .extraArgs = extra});
    test::Page app = client.app();
    if (withService) {
      ASSERT_FALSE(client.settingsAddress().empty());
      const std::string want = client.settingsAddress() + "/?unreachable=" + "http%3A%2F%2F127.0.0.1%3A" +
                               std::to_string(server.port()) + "%2F";
      EXPECT_EQ(app.waitForHref(startsWith(client.settingsAddress())), want);
      EXPECT_TRUE(client.proc().waitForOutput("服务器地址打不开（" + server.origin() + "/），转入设置页\n", 5s));
    } else {
      EXPECT_EQ(client.settingsAddress(), "");
      EXPECT_NE(client.proc().err().find("设置页服务启动失败（" + std::to_string(taken->port()) +
                                         " 起的 20 个端口均被占用）"),
                std::string::npos)
          << client.proc().err();
      EXPECT_EQ(app.waitForHref(startsWith("chrome-error://")), "chrome-error://chromewebdata/");
    }
  }
}

TEST(WatcherChromium, ClosingTheAppWindowEndsTheClientEvenWithAPopupOpen) {
  TestDesktop desktop;
  Client client(desktop.origin + "/");
  const std::string appId = client.appWindow().id;
  test::Page app = client.attach(appId);
  ASSERT_EQ(app.waitForHref(is(desktop.origin + "/")), desktop.origin + "/");
  ASSERT_TRUE(waitUntilSupervised(app, desktop));
  ASSERT_EQ(app.eval("openPopup()"), true);
  ASSERT_TRUE(test::waitUntil(
      [&] {
        for (const auto& p : client.pages()) {
          if (p.id != appId && p.url == desktop.origin + "/popup") return true;
        }
        return false;
      },
      20s, 100ms));

  ASSERT_TRUE(client.call("Target.closeTarget", bj::object{{"targetId", appId}}));
  auto status = client.proc().waitFor(30s);
  ASSERT_TRUE(status) << client.proc().out();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(client.proc().out().find("主窗口已关闭，桌面客户端退出。\n"), std::string::npos) << client.proc().out();
}

}  // namespace
}  // namespace hxd
