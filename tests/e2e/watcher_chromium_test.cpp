// The client binary with real Chromium and the test web desktop: the app window opens on
// the desktop, its top frame is kept on the server (a look-alike of it is not the
// server), requests leaving the server have their Referer rewritten, and closing the app
// window ends the client. A second DevTools connection drives and observes the browser.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "browser/devtools_endpoint.hpp"
#include "harness/client_session.hpp"
#include "support/loopback_http_server.hpp"

namespace hxd {
namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Client;
using test::is;
using test::lineAfter;
using test::startsWith;
using test::TestDesktop;
using test::waitUntilSupervised;

TEST(WatcherChromium, KeepsTheAppWindowOnTheServerButLetsSignInsThrough) {
  TestDesktop desktop;
  Client client(desktop.origin + "/");
  std::string app = client.attach(client.appWindow().id);
  ASSERT_EQ(client.waitForHref(app, is(desktop.origin + "/")), desktop.origin + "/") << client.proc().err();
  EXPECT_EQ(client.eval(app, "document.title"), "Test Desktop");
  ASSERT_TRUE(waitUntilSupervised(client, app, desktop));

  // A link straight to a foreign site is brought back to the server's root.
  client.eval(app, "history.replaceState(null, '', '/deep/page?x=1'); document.getElementById('foreign').click()");
  ASSERT_TRUE(
      client.proc().waitForOutput("主帧被导航到 " + desktop.foreign + "/signin，回捕到 " + desktop.origin + "\n", 20s))
      << client.proc().out();
  EXPECT_EQ(client.waitForHref(app, is(desktop.origin + "/")), desktop.origin + "/");

  // A same-origin request that the server redirects to the sign-in site is let through,
  // and the window stays there.
  client.eval(app, "document.getElementById('login').click()");
  ASSERT_TRUE(
      client.proc().waitForOutput("主帧经同源请求外出（登录跳转），放行: " + desktop.foreign + "/signin\n", 20s))
      << client.proc().out();
  EXPECT_EQ(client.waitForHref(app, startsWith(desktop.foreign)), desktop.foreign + "/signin");
  std::this_thread::sleep_for(1s);  // a wrong bring-back would have happened by now
  EXPECT_EQ(client.waitForHref(app, startsWith(desktop.foreign), 1s), desktop.foreign + "/signin");

  // Back on the server, the next foreign navigation is guarded again.
  client.eval(app, "document.getElementById('back').click()");
  ASSERT_EQ(client.waitForHref(app, startsWith(desktop.origin)), desktop.origin + "/");
  client.eval(app, "location.href = " + bj::serialize(bj::value(desktop.foreign + "/elsewhere")));
  ASSERT_TRUE(client.proc().waitForOutput("主帧被导航到 " + desktop.foreign + "/elsewhere，回捕到 ", 20s))
      << client.proc().out();
  EXPECT_EQ(client.waitForHref(app, is(desktop.origin + "/")), desktop.origin + "/");
}

TEST(WatcherChromium, ALookAlikeOfTheServerIsBroughtBack) {
  test::LoopbackHttpServer lookAlike(
      [](const test::HttpRequest&) { return test::textResponse(200, "text/html", "<p>look-alike</p>"); }, "127.0.0.2");
  TestDesktop desktop;
  Client client(desktop.origin + "/");
  std::string app = client.attach(client.appWindow().id);
  ASSERT_EQ(client.waitForHref(app, is(desktop.origin + "/")), desktop.origin + "/");
  ASSERT_TRUE(waitUntilSupervised(client, app, desktop));

  // Its address begins with the server's origin, as user information.
  const std::string url = desktop.origin + "@" + lookAlike.origin().substr(7) + "/";
  client.eval(app, "location.href = " + bj::serialize(bj::value(url)));
  ASSERT_TRUE(client.proc().waitForOutput("主帧被导航到 " + url + "，回捕到 " + desktop.origin + "\n", 20s))
      << client.proc().out();
  EXPECT_EQ(client.waitForHref(app, is(desktop.origin + "/")), desktop.origin + "/");
}

TEST(WatcherChromium, RequestsLeavingTheServerCarryTheirOwnOriginAsReferer) {
  TestDesktop desktop;
  Client client(desktop.origin + "/");
  std::string app = client.attach(client.appWindow().id);
  ASSERT_EQ(client.waitForHref(app, is(desktop.origin + "/")), desktop.origin + "/");
  ASSERT_EQ(client.eval(app, "history.replaceState(null, '', '/deep/page?x=1')"), bj::value());

  ASSERT_TRUE(waitUntilSupervised(client, app, desktop));
  auto lastProbe = [&] { return bj::parse(desktop.get("/__probes")).as_array().back(); };
  ASSERT_EQ(client.eval(app, "probeForeign('out')"), true);
  EXPECT_EQ(lastProbe(),
            (bj::value{{"site", "foreign"}, {"target", "/probe/out"}, {"referer", desktop.foreign + "/"}}));
  ASSERT_EQ(client.eval(app, "fetch('/probe/home').then(r => r.ok)"), true);
  EXPECT_EQ(
      lastProbe(),
      (bj::value{{"site", "desktop"}, {"target", "/probe/home"}, {"referer", desktop.origin + "/deep/page?x=1"}}));
}

TEST(WatcherChromium, UnreachableServerShowsTheErrorPageOrTheSettingsPage) {
  const int closed = *browser::freePort();
  const std::string server = "http://127.0.0.1:" + std::to_string(closed);
  Client client(server + "/");
  ASSERT_TRUE(client.proc().waitForOutput("用户目录: ", 20s));
  const std::string settings = lineAfter(client.proc().out(), "  设置页:   ");
  std::string app = client.attach(client.appWindow().id);
  if (settings.empty()) {
    EXPECT_EQ(client.waitForHref(app, startsWith("chrome-error://")), "chrome-error://chromewebdata/");
  } else {
    // With the settings service running, the error page sends the window on to it.
    const std::string base = settings.substr(0, settings.find("（"));
    const std::string want = base + "/?unreachable=" + "http%3A%2F%2F127.0.0.1%3A" + std::to_string(closed) + "%2F";
    EXPECT_EQ(client.waitForHref(app, startsWith(base)), want);
    EXPECT_TRUE(client.proc().waitForOutput("服务器地址打不开（" + server + "/），转入设置页\n", 5s));
  }
}

TEST(WatcherChromium, ClosingTheAppWindowEndsTheClientEvenWithAPopupOpen) {
  TestDesktop desktop;
  Client client(desktop.origin + "/");
  const std::string appId = client.appWindow().id;
  std::string app = client.attach(appId);
  ASSERT_EQ(client.waitForHref(app, is(desktop.origin + "/")), desktop.origin + "/");
  ASSERT_TRUE(waitUntilSupervised(client, app, desktop));
  ASSERT_EQ(client.eval(app, "openPopup()"), true);
  bool popupOpen = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !popupOpen && std::chrono::steady_clock::now() < deadline;) {
    for (const auto& p : client.pages()) popupOpen = popupOpen || (p.id != appId && p.url == desktop.origin + "/popup");
    if (!popupOpen) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(popupOpen);

  ASSERT_TRUE(client.call("Target.closeTarget", bj::object{{"targetId", appId}}));
  auto status = client.proc().waitFor(30s);
  ASSERT_TRUE(status) << client.proc().out();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(client.proc().out().find("主窗口已关闭，桌面客户端退出。\n"), std::string::npos) << client.proc().out();
}

}  // namespace
}  // namespace hxd
