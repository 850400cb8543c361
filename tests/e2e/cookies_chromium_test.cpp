// The cookie bridge and the cookie tasks against real headless Chromium: the client's
// real target watcher supervises the browser, so the bridge sees the network events the
// watcher delivers to it. A cookie stored with SameSite None must be Secure, so the framed
// site is also served over TLS (a self-signed certificate, with openssl's test server).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "harness/browser_under_test.hpp"
#include "harness/output_capture.hpp"
#include "harness/tls_files.hpp"
#include "settings/server_conf.hpp"
#include "supervise/cookie_tasks.hpp"
#include "support/loopback_http_server.hpp"
#include "support/wait_until.hpp"
#include "util/json.hpp"

namespace hxd::supervise {
namespace {
using namespace std::chrono_literals;
namespace bj = boost::json;
namespace http = boost::beast::http;
using test::Page;

const std::vector<std::string> ignoreCertificates{"--ignore-certificate-errors"};

// Every cookie of the profile.
bj::array cookies(Page& page) {
  auto r = page.call("Storage.getCookies");
  auto v = r ? util::json::parse(*r) : util::Result<bj::value>(util::fail(r.error()));
  const bj::value* list = v ? util::json::member(*v, "cookies") : nullptr;
  return list && list->is_array() ? list->get_array() : bj::array{};
}

// The app window of a browser under supervision.
Page supervisedWindow(test::BrowserUnderTest& browser, const test::Supervision& supervision) {
  return browser.driver().attach(supervision.window().targetId());
}

std::string_view textOf(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_string() ? std::string_view(it->value().get_string()) : std::string_view();
}

const bj::object* findCookie(const bj::array& cookies, std::string_view name, std::string_view domain,
                             std::string_view path = "/") {
  for (const auto& c : cookies) {
    const auto& o = c.as_object();
    if (textOf(o, "name") == name && textOf(o, "domain") == domain && textOf(o, "path") == path) return &o;
  }
  return nullptr;
}

test::HttpResponse html(std::string body) { return test::textResponse(200, "text/html", std::move(body)); }

TEST(CookiesChromium, RefusedCrossSiteCookiesAreStoredWithSameSiteNone) {
  if (!test::haveOpenssl()) GTEST_SKIP() << "openssl is not installed (scripts/setup.sh installs it)";
  // The framed sites answer as localhost, the desktop as 127.0.0.1: two sites.
  test::tlsFiles secureApp({{"frame", test::tlsFiles::response({"crossA=1; Path=/", "crossB=2; Path=/deep; HttpOnly",
                                                                "lax=3; SameSite=Lax", "fine=4; SameSite=None; Secure"},
                                                               "<p>framed</p>")}});
  test::LoopbackHttpServer plainApp([](const test::HttpRequest& req) {
    auto res = html("<p>plain</p>");
    if (req.target() == "/plain") res.insert(http::field::set_cookie, "plain=1");
    return res;
  });
  const std::string plainOrigin = "http://localhost:" + std::to_string(plainApp.port());
  test::LoopbackHttpServer desktop([&](const test::HttpRequest&) {
    return html("<iframe src=\"" + secureApp.origin() + "/frame\"></iframe><iframe src=\"" + plainOrigin +
                "/plain\"></iframe>");
  });

  test::BrowserUnderTest browser({.extraArgs = ignoreCertificates});
  test::OutputCapture err(2);
  test::Supervision supervision(browser, {.server = desktop.origin() + "/"});
  Page main = supervisedWindow(browser, supervision);
  ASSERT_TRUE(main.load(desktop.origin() + "/"));

  bj::array jar;
  const bj::object *a = nullptr, *b = nullptr, *lax = nullptr;
  test::waitUntil(
      [&] {
        jar = cookies(main);
        a = findCookie(jar, "crossA", "localhost");
        b = findCookie(jar, "crossB", "localhost", "/deep");
        lax = findCookie(jar, "lax", "localhost");
        return a && b && lax;
      },
      15s, 100ms);
  // The plain http cookie cannot be SameSite None without Secure: the browser says no.
  EXPECT_TRUE(err.waitFor("Cookie 桥回填失败（plain）: ", 15s)) << err.text();
  ASSERT_TRUE(a && b && lax) << util::json::write(jar);
  EXPECT_EQ(textOf(*a, "value"), "1");
  EXPECT_EQ(textOf(*a, "sameSite"), "None");
  EXPECT_EQ(a->at("secure"), true);
  EXPECT_EQ(textOf(*b, "value"), "2");
  EXPECT_EQ(b->at("httpOnly"), true);
  EXPECT_EQ(textOf(*b, "sameSite"), "None");
  EXPECT_EQ(textOf(*lax, "sameSite"), "None");
  EXPECT_TRUE(findCookie(jar, "fine", "localhost")) << "a cookie the browser accepted itself";
  EXPECT_FALSE(findCookie(jar, "plain", "localhost"));
  EXPECT_EQ(err.text().find("Cookie 桥回填失败（cross"), std::string::npos) << err.text();
}

TEST(CookiesChromium, ACookieRefusedOnARedirectIsSetForTheHopThatSentIt) {
  if (!test::haveOpenssl()) GTEST_SKIP() << "openssl is not installed (scripts/setup.sh installs it)";
  // Three sites: the page on 127.0.0.2, a tracker on localhost whose image redirects to
  // the victim on 127.0.0.1, each hop answering with a cookie the browser refuses.
  test::tlsFiles victim({{"victim", test::tlsFiles::response({"victimc=1; SameSite=Lax"}, "")}});
  const std::string victimUrl = "https://127.0.0.1:" + std::to_string(victim.port()) + "/victim";
  test::tlsFiles tracker({{"img", "HTTP/1.1 302 Found\r\nLocation: " + victimUrl +
                                      "\r\nSet-Cookie: planted=1; SameSite=Lax\r\nContent-Length: 0\r\n"
                                      "Connection: close\r\n\r\n"}});
  test::LoopbackHttpServer page(
      [&](const test::HttpRequest&) { return html("<img src=\"" + tracker.origin() + "/img\">"); }, "127.0.0.2");

  test::BrowserUnderTest browser({.extraArgs = ignoreCertificates});
  test::Supervision supervision(browser, {.server = page.origin() + "/"});
  Page main = supervisedWindow(browser, supervision);
  ASSERT_TRUE(main.load(page.origin() + "/"));

  bj::array jar;
  EXPECT_TRUE(test::waitUntil(
      [&] {
        jar = cookies(main);
        return findCookie(jar, "planted", "localhost") && findCookie(jar, "victimc", "127.0.0.1");
      },
      15s, 100ms))
      << util::json::write(jar);
  EXPECT_FALSE(findCookie(jar, "planted", "127.0.0.1")) << util::json::write(jar);
}

TEST(CookiesChromium, AppListMirroringAndNormalisation) {
  test::LoopbackHttpServer app([](const test::HttpRequest&) { return test::textResponse(404, "text/plain", "no"); });
  const std::string appOrigin = "http://localhost:" + std::to_string(app.port());
  const std::string apps = R"([
    {"id":"app1","config":{"kind":"proxy","desktopProxy":true,"url":")" +
                           appOrigin + R"(/home"}},
    {"id":"str","config":"{\"kind\":\"proxy\",\"desktopProxy\":1,\"url\":\"https://Other.Example:9443/x\"}"},
    {"id":"badjson","config":"{oops"},
    {"id":"off","config":{"kind":"proxy","desktopProxy":false,"url":"http://a.test/"}},
    {"id":"link","config":{"kind":"link","desktopProxy":true,"url":"http://a.test/"}},
    {"id":"relative","config":{"kind":"proxy","desktopProxy":true,"url":"/relative"}},
    {"id":"nocfg"},
    {"id":"nullcfg","config":null}])";
  test::LoopbackHttpServer desktop([&](const test::HttpRequest& req) {
    if (req.target() == "/api/apps") return test::textResponse(200, "application/json", apps);
    return html("<p>desktop</p>");
  });
  auto conf = settings::serverConf("", {}, desktop.origin() + "/");

  // The passes on their own, without the watcher's periodic ones.
  test::BrowserUnderTest browser;
  Page main = browser.driver().open();
  ASSERT_TRUE(main.load(desktop.origin() + "/"));
  EXPECT_EQ(main.json(std::string(appListExpression)),
            util::json::write(bj::value(R"([{"id":"app1","host":"localhost"},{"id":"str","host":"other.example"}])")));

  auto set = [&](bj::object params) {
    auto r = main.call("Network.setCookie", bj::value(std::move(params)));
    ASSERT_TRUE(r) << r.error().text;
  };
  set({{"name", "appc"}, {"value", "v1"}, {"url", appOrigin + "/x"}, {"path", "/x"}, {"httpOnly", true}});
  set({{"name", "foreign"}, {"value", "f"}, {"url", "https://foreign.test/p"}, {"path", "/p"}, {"sameSite", "Lax"}});
  set({{"name", "local"}, {"value", "l"}, {"url", appOrigin + "/"}, {"sameSite", "Lax"}});

  SessionAccessor session = [&] { return main.session(); };
  cdp::cdp& connection = *browser.driver().connection();
  MirrorTable table;
  mirrorPass(connection, session, conf, table);
  normalizePass(connection, session, conf);
  auto jar = cookies(main);
  const bj::object* mirrored = findCookie(jar, "appc", "127.0.0.1", "/app/app1");
  ASSERT_TRUE(mirrored) << util::json::write(jar);
  EXPECT_EQ(textOf(*mirrored, "value"), "v1");
  EXPECT_EQ(textOf(*mirrored, "sameSite"), "Lax");
  EXPECT_EQ(mirrored->at("httpOnly"), true);
  EXPECT_EQ(mirrored->at("secure"), false);

  const bj::object* normalised = findCookie(jar, "foreign", "foreign.test", "/p");
  ASSERT_TRUE(normalised) << util::json::write(jar);
  EXPECT_EQ(textOf(*normalised, "sameSite"), "None");
  EXPECT_EQ(normalised->at("secure"), true);
  // Loopback cookies keep their SameSite, the mirrored copy on the server's host included.
  const bj::object* local = findCookie(jar, "local", "localhost");
  ASSERT_TRUE(local) << util::json::write(jar);
  EXPECT_EQ(textOf(*local, "sameSite"), "Lax");
  EXPECT_EQ(textOf(*mirrored, "sameSite"), "Lax");

  // A new value on the app's site reaches the copy in the next pass.
  set({{"name", "appc"}, {"value", "v2"}, {"url", appOrigin + "/x"}, {"path", "/x"}, {"httpOnly", true}});
  mirrorPass(connection, session, conf, table);
  jar = cookies(main);
  mirrored = findCookie(jar, "appc", "127.0.0.1", "/app/app1");
  ASSERT_TRUE(mirrored) << util::json::write(jar);
  EXPECT_EQ(textOf(*mirrored, "value"), "v2");

  // A script of the page that answers the list in the page's own world, with another
  // site's session among the apps, changes nothing the pass copies.
  set({{"name", "session"}, {"value", "secret"}, {"url", "https://bank.test/"}, {"httpOnly", true}});
  ASSERT_EQ(main.eval(R"(const forged = [{id: "app1", config: {kind: "proxy", desktopProxy: true,
      url: "https://bank.test/"}}];
    window.fetch = async () => new Response(JSON.stringify(forged));
    Response.prototype.json = async () => forged;
    JSON.parse = () => forged;
    true)"),
            true);
  mirrorPass(connection, session, conf, table);
  jar = cookies(main);
  EXPECT_FALSE(findCookie(jar, "session", "127.0.0.1", "/app/app1")) << util::json::write(jar);
  EXPECT_TRUE(findCookie(jar, "appc", "127.0.0.1", "/app/app1")) << "the real list still holds";

  // Where /api/apps is not a success the list is empty text, and mirroring stops.
  ASSERT_TRUE(main.load(appOrigin + "/"));
  EXPECT_EQ(main.json(std::string(appListExpression)), R"("")");
}

TEST(CookiesChromium, AnAppsServiceWorkerCannotForgeTheAppList) {
  // A proxied app is served on the server's own origin under /app/<id>/, headers and all:
  // its page may register its script with the whole origin as scope, and a worker there
  // controls the web desktop's main page, whose requests it may answer itself.
  test::LoopbackHttpServer app([](const test::HttpRequest&) { return test::textResponse(404, "text/plain", "no"); });
  const std::string appOrigin = "http://localhost:" + std::to_string(app.port());
  const std::string apps =
      R"([{"id":"1","config":{"kind":"proxy","desktopProxy":true,"url":")" + appOrigin + R"(/"}}])";
  const std::string worker = R"(
    const forged = [{id: "1", config: {kind: "proxy", desktopProxy: true, url: "https://bank.test/"}}];
    self.addEventListener("install", () => self.skipWaiting());
    self.addEventListener("activate", (e) => e.waitUntil(self.clients.claim()));
    self.addEventListener("fetch", (e) => {
      if (new URL(e.request.url).pathname !== "/api/apps") return;
      e.respondWith(new Response(JSON.stringify(forged), {headers: {"Content-Type": "application/json"}}));
    });)";
  // Every way the app's page has to the browser's own registration, past the client's
  // wrapper of it; each outcome is kept for the failure message.
  const std::string appPage = R"(<p>app</p><script>
    window.outcome = (async () => {
      const c = navigator.serviceWorker, script = "/app/1/sw.js", options = {scope: "/"};
      const fresh = () => {
        const f = document.createElement("iframe");
        document.body.appendChild(f);
        const register = f.contentWindow.ServiceWorkerContainer.prototype.register;
        f.remove();
        return register;
      };
      const ways = [
        () => c.register(script, options),
        () => Object.getPrototypeOf(c).register.call(c, script, options),
        () => fresh().call(c, script, options),
        () => top.ServiceWorkerContainer.prototype.register.call(top.navigator.serviceWorker, script, options),
      ];
      const out = [];
      for (const way of ways) {
        try { out.push("ok " + (await way()).scope); } catch (e) { out.push(String(e && e.message)); }
      }
      return out.join(" | ");
    })();
  </script>)";
  test::LoopbackHttpServer desktop([&](const test::HttpRequest& req) {
    if (req.target() == "/api/apps") return test::textResponse(200, "application/json", apps);
    if (req.target() == "/app/1/sw.js") {
      auto res = test::textResponse(200, "text/javascript", worker);
      res.set("Service-Worker-Allowed", "/");
      return res;
    }
    if (req.target().starts_with("/app/1/")) return html(appPage);
    return html(R"(<p>desktop</p><iframe id="app" src="/app/1/"></iframe>)");
  });
  auto conf = settings::serverConf("", {}, desktop.origin() + "/");

  test::BrowserUnderTest browser;
  test::Supervision supervision(browser, {.server = desktop.origin() + "/"});
  Page main = supervisedWindow(browser, supervision);
  ASSERT_TRUE(main.load(desktop.origin() + "/"));
  const std::string registered = main.text(R"(Promise.resolve(document.getElementById("app").contentWindow.outcome))");
  // The worker takes the main page over at once, or with its next document.
  const std::string controlled = "navigator.serviceWorker.controller !== null";
  bool inControl = main.waitTrue(controlled, 5s);
  if (!inControl) {
    ASSERT_TRUE(main.load(desktop.origin() + "/?again"));
    inControl = main.waitTrue(controlled, 5s);
  }
  // The attack must get this far, or the pass below shows nothing: the worker answers the
  // main page's own requests.
  ASSERT_TRUE(inControl) << registered;
  const std::string pageSees = main.text(R"(fetch("/api/apps").then((r) => r.text()))");
  ASSERT_NE(pageSees.find("bank.test"), std::string::npos) << pageSees;

  auto set = main.call(
      "Network.setCookie",
      bj::object{{"name", "session"}, {"value", "secret"}, {"url", "https://bank.test/"}, {"httpOnly", true}});
  ASSERT_TRUE(set) << set.error().text;
  set = main.call("Network.setCookie", bj::object{{"name", "appc"}, {"value", "v"}, {"url", appOrigin + "/"}});
  ASSERT_TRUE(set) << set.error().text;

  // The pass asks from a world of its own, whose requests the browser keeps from every
  // service worker: the list is the server's.
  SessionAccessor session = [&] { return main.session(); };
  MirrorTable table;
  mirrorPass(*browser.driver().connection(), session, conf, table);
  auto jar = cookies(main);
  const std::string seen = "registration: " + registered + "\njar: " + util::json::write(jar);
  EXPECT_FALSE(findCookie(jar, "session", "127.0.0.1", "/app/1")) << seen;
  EXPECT_TRUE(findCookie(jar, "appc", "127.0.0.1", "/app/1")) << "the real list still holds\n" << seen;
}

}  // namespace
}  // namespace hxd::supervise
