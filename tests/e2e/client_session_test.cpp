// A whole session of the client binary with real Chromium on the test web desktop: what
// the page scripts and the cookie bridge do in the browser the client starts, and the
// user's cookies surviving the end of a session.
#include "harness/client_session.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <iostream>
#include <thread>

#include "browser/chrome_args.hpp"
#include "browser/devtools_endpoint.hpp"
#include "harness/tls_files.hpp"
#include "util/json.hpp"

namespace hxd {
namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Client;
using test::is;
using test::TestDesktop;

// The cookies the browser holds, as "name@domain" with the attributes that matter here.
struct CookieSeen {
  std::string sameSite;
  bool secure = false;
};
std::map<std::string, CookieSeen> cookiesOf(const util::Result<std::string>& reply) {
  std::map<std::string, CookieSeen> out;
  auto parsed = reply ? util::json::parse(*reply) : util::Result<bj::value>(util::fail("no reply"));
  const bj::value* list = parsed ? util::json::member(*parsed, "cookies") : nullptr;
  if (!list || !list->is_array()) return out;
  for (const auto& c : list->get_array()) {
    out[util::json::memberString(c, "name").value_or("") + "@" + util::json::memberString(c, "domain").value_or("")] = {
        util::json::memberString(c, "sameSite").value_or(""), util::json::memberBool(c, "secure").value_or(false)};
  }
  return out;
}

std::map<std::string, CookieSeen> waitForCookie(Client& client, const std::string& key) {
  std::map<std::string, CookieSeen> seen;
  for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
    seen = cookiesOf(client.call("Storage.getCookies"));
    if (seen.contains(key)) break;
    std::this_thread::sleep_for(100ms);
  }
  return seen;
}

TEST(ClientSession, PageScriptsAndTheCookieBridgeWorkInTheBrowserItStarts) {
  if (!test::haveOpenssl()) GTEST_SKIP() << "openssl is not installed (scripts/setup.sh installs it)";
  TestDesktop desktop;
  // localhost and 127.0.0.1 are two sites: the frame's cookie without SameSite is refused.
  test::tlsFiles secureApp({{"frame", test::tlsFiles::response({"bridged=1; Path=/"}, "<p>framed</p>")}});
  Client client(desktop.origin + "/");
  ASSERT_TRUE(client.call("Security.setIgnoreCertificateErrors", bj::object{{"ignore", true}}));
  std::string app = client.attach(client.appWindow().id);
  ASSERT_EQ(client.waitForHref(app, is(desktop.origin + "/")), desktop.origin + "/") << client.proc().err();
  ASSERT_TRUE(test::waitUntilSupervised(client, app, desktop));

  // The marker names this client, in the window and in a same-origin frame.
  const bj::value marker = client.eval(app, "window.__HALVIX_DESKTOP__");
  ASSERT_TRUE(marker.is_object()) << marker;
  EXPECT_EQ(marker.at("client"), "halvix-desktop");
  EXPECT_EQ(marker.at("pid"), client.proc().pid());
  EXPECT_EQ(client.eval(app,
                        "new Promise(done => { const f = document.createElement('iframe');"
                        "f.onload = () => done(f.contentWindow.__HALVIX_DESKTOP__.pid); f.src = '/popup';"
                        "document.body.appendChild(f); })"),
            client.proc().pid());
  ASSERT_EQ(
      client.eval(app,
                  "new Promise(done => { const f = document.createElement('iframe');"
                  "f.onload = () => done(true); f.src = " +
                      bj::serialize(bj::value(secureApp.origin() + "/frame")) + "; document.body.appendChild(f); })"),
      true);
  auto seen = waitForCookie(client, "bridged@localhost");
  ASSERT_TRUE(seen.contains("bridged@localhost")) << client.proc().out() << client.proc().err();
  EXPECT_EQ(seen["bridged@localhost"].sameSite, "None");
  EXPECT_TRUE(seen["bridged@localhost"].secure);
}

// Chromium writes cookies to disk in batches: a forced end right after a page set one
// loses it. The client asks the browser to close first, so the cookie is there next time.
TEST(ClientSession, ACookieSetJustBeforeTheWindowClosesIsThereAtTheNextStart) {
  TestDesktop desktop;
  test::TempDir dir;
  const std::string setCookie =
      "document.cookie = 'kept=1; Max-Age=86400; Path=/'; document.cookie.split('; ').includes('kept=1')";

  {  // The loss, with the browser alone and forced to end.
    int port = *browser::freePort();
    test::ChildProcess browser(test::chromiumWrapper(),
                               browser::chromeArgs(desktop.origin + "/", (dir.path() / "forced").string(), port));
    auto address = browser::waitDevtools(port, 30s);
    ASSERT_TRUE(address) << address.error().text;
    auto devtools = cdp::dialCDP(*address);
    ASSERT_TRUE(devtools);
    auto targets = util::json::parse(*(*devtools)->call("Target.getTargets"));
    std::string targetId;
    for (const auto& t : util::json::member(*targets, "targetInfos")->get_array()) {
      if (util::json::memberString(t, "type") == "page") targetId = *util::json::memberString(t, "targetId");
    }
    auto attached = (*devtools)->call("Target.attachToTarget", bj::object{{"targetId", targetId}, {"flatten", true}});
    ASSERT_TRUE(attached);
    auto session = *util::json::memberString(*util::json::parse(*attached), "sessionId");
    for (int i = 0; i < 100; ++i) {
      auto r = (*devtools)->call("Runtime.evaluate", bj::object{{"expression", "document.readyState"}}, session);
      if (r && r->find("complete") != std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE((*devtools)->call("Runtime.evaluate", bj::object{{"expression", setCookie}}, session));
    browser.signal(SIGKILL);
    browser.waitFor(10s);
  }
  {
    // Whether a batch reached the disk before the kill is the browser's own timing: now
    // and then it does, and this run then shows no loss. That is no fault of the client,
    // whose ending is checked below either way.
    Client after(desktop.origin + "/", (dir.path() / "forced").string());
    if (cookiesOf(after.call("Storage.getCookies")).contains("kept@127.0.0.1")) {
      std::cout << "note: the browser wrote the cookie before it was killed; no loss to show this time\n";
    }
  }

  {  // The client's own ending when the user closes the window.
    Client client(desktop.origin + "/", (dir.path() / "client").string());
    const std::string appId = client.appWindow().id;
    std::string app = client.attach(appId);
    ASSERT_EQ(client.waitForHref(app, is(desktop.origin + "/")), desktop.origin + "/");
    ASSERT_EQ(client.eval(app, setCookie), true);
    ASSERT_TRUE(client.call("Target.closeTarget", bj::object{{"targetId", appId}}));
    auto status = client.proc().waitFor(30s);
    ASSERT_TRUE(status) << client.proc().out();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(client.proc().out().find("主窗口已关闭，桌面客户端退出。\n"), std::string::npos);
  }
  Client next(desktop.origin + "/", (dir.path() / "client").string());
  EXPECT_TRUE(waitForCookie(next, "kept@127.0.0.1").contains("kept@127.0.0.1"));
}

}  // namespace
}  // namespace hxd
