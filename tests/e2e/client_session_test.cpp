// A whole session of the client binary with real Chromium on the test web desktop: what
// the page scripts and the cookie bridge do in the browser the client starts, and the
// user's cookies surviving the end of a session.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "harness/browser_processes.hpp"
#include "harness/browser_under_test.hpp"
#include "harness/client_under_test.hpp"
#include "harness/test_desktop.hpp"
#include "harness/tls_files.hpp"
#include "support/wait_until.hpp"
#include "util/json.hpp"

namespace hxd {
namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Client;
using test::is;
using test::jsString;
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

std::map<std::string, CookieSeen> waitForCookie(test::DevtoolsDriver& driver, const std::string& key) {
  std::map<std::string, CookieSeen> seen;
  test::waitUntil(
      [&] {
        seen = cookiesOf(driver.call("Storage.getCookies"));
        return seen.contains(key);
      },
      15s, 100ms);
  return seen;
}

TEST(ClientSession, PageScriptsAndTheCookieBridgeWorkInTheBrowserItStarts) {
  if (!test::haveOpenssl()) GTEST_SKIP() << "openssl is not installed (scripts/setup.sh installs it)";
  TestDesktop desktop;
  // localhost and 127.0.0.1 are two sites: the frame's cookie without SameSite is refused.
  test::tlsFiles secureApp({{"frame", test::tlsFiles::response({"bridged=1; Path=/"}, "<p>framed</p>")}});
  Client client(desktop.origin + "/");
  ASSERT_TRUE(client.call("Security.setIgnoreCertificateErrors", bj::object{{"ignore", true}}));
  test::Page app = client.app();
  ASSERT_EQ(app.waitForHref(is(desktop.origin + "/")), desktop.origin + "/") << client.proc().err();
  ASSERT_TRUE(test::waitUntilSupervised(app, desktop));

  // The marker names this client, in the window and in a same-origin frame.
  const bj::value marker = app.eval("window.__HALVIX_DESKTOP__");
  ASSERT_TRUE(marker.is_object()) << marker;
  EXPECT_EQ(marker.at("client"), "halvix-desktop");
  EXPECT_EQ(marker.at("pid"), client.proc().pid());
  EXPECT_EQ(marker.at("debugPort"), client.debugPort());
  EXPECT_EQ(app.eval("new Promise(done => { const f = document.createElement('iframe');"
                     "f.onload = () => done(f.contentWindow.__HALVIX_DESKTOP__.pid); f.src = '/popup';"
                     "document.body.appendChild(f); })"),
            client.proc().pid());
  ASSERT_EQ(app.eval("new Promise(done => { const f = document.createElement('iframe');"
                     "f.onload = () => done(true); f.src = " +
                     jsString(secureApp.origin() + "/frame") + "; document.body.appendChild(f); })"),
            true);
  auto seen = waitForCookie(client.driver(), "bridged@localhost");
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

  {  // The loss, with the browser alone and forced to end: every process of it at once.
    test::BrowserUnderTest browser({.startUrl = desktop.origin + "/", .profile = dir / "forced"});
    test::Page page = browser.driver().attach(browser.driver().appWindow().id);
    ASSERT_EQ(page.waitForHref(is(desktop.origin + "/")), desktop.origin + "/");
    ASSERT_EQ(page.eval(setCookie), true);
    ASSERT_TRUE(test::killBrowser(browser.profile()));
  }
  {
    Client after(desktop.origin + "/", dir / "forced");
    auto jar = after.call("Storage.getCookies");
    ASSERT_TRUE(jar) << jar.error().text;
    // Chromium sometimes writes the batch before the end (a busy machine gives it time):
    // then this run cannot tell the client's ending from a forced one, and says so.
    if (cookiesOf(jar).contains("kept@127.0.0.1")) {
      GTEST_SKIP() << "the forced end kept the cookie this time: this run cannot tell the client's ending from it";
    }
  }

  {  // The client's own ending when the user closes the window.
    Client client(desktop.origin + "/", dir / "client");
    const std::string appId = client.appWindow().id;
    test::Page app = client.attach(appId);
    ASSERT_EQ(app.waitForHref(is(desktop.origin + "/")), desktop.origin + "/");
    ASSERT_EQ(app.eval(setCookie), true);
    ASSERT_TRUE(client.call("Target.closeTarget", bj::object{{"targetId", appId}}));
    auto status = client.proc().waitFor(30s);
    ASSERT_TRUE(status) << client.proc().out();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(client.proc().out().find("主窗口已关闭，桌面客户端退出。\n"), std::string::npos);
  }
  Client next(desktop.origin + "/", dir / "client");
  EXPECT_TRUE(waitForCookie(next.driver(), "kept@127.0.0.1").contains("kept@127.0.0.1"));
}

}  // namespace
}  // namespace hxd
