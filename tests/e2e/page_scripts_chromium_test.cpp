// The page scripts in real Chromium as the client delivers them: the real target watcher
// supervises the browser, pages come from two loopback origins and an https one (a
// self-signed certificate, with openssl's test server). Tests load their pages in a page
// of their own beside the app window, whose top frame the watcher keeps on the server.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "harness/browser_under_test.hpp"
#include "harness/tls_files.hpp"
#include "supervise/page_scripts.hpp"
#include "support/loopback_http_server.hpp"
#include "support/wait_until.hpp"
#include "util/json.hpp"

namespace hxd {
namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Page;
using util::json::quote;

// A loopback origin whose pages each test puts in place before loading them.
class Site {
 public:
  Site() : server_([this](const test::HttpRequest& req) { return serve(req); }) {}

  void put(const std::string& path, std::string body, std::string type = "text/html; charset=utf-8",
           std::chrono::milliseconds delay = 0ms) {
    std::lock_guard lock(mu_);
    pages_[path] = Page{std::move(body), std::move(type), delay};
  }
  std::string origin() const { return server_.origin(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

 private:
  struct Page {
    std::string body;
    std::string type;
    std::chrono::milliseconds delay;
  };
  test::HttpResponse serve(const test::HttpRequest& req) {
    std::string path(req.target());
    path = path.substr(0, path.find('?'));
    Page page;
    {
      std::lock_guard lock(mu_);
      auto it = pages_.find(path);
      if (it == pages_.end()) return test::textResponse(404, "text/plain", "not found");
      page = it->second;
    }
    // Blocks this origin's only server thread: used for one frame while nothing else loads from it.
    if (page.delay > 0ms) std::this_thread::sleep_for(page.delay);
    return test::textResponse(200, page.type, page.body);
  }

  std::mutex mu_;
  std::map<std::string, Page> pages_;
  test::LoopbackHttpServer server_;
};

constexpr int markerPid = 4242;

// Chromium under the client's supervision, started on a server page of its own, with a
// page of the test's own to load into.
class Supervised {
 public:
  struct Options {
    std::string docReferrer;
    std::string settingsAddress = "http://127.0.0.1:5555";
    // Run in every new document of the page before the client's scripts. The page is then
    // the app window, the one page there is before the watcher starts, on `server`.
    std::string firstScript;
    std::string server;
  };

  Supervised();
  explicit Supervised(Options options)
      : server_([](const test::HttpRequest&) { return test::textResponse(200, "text/html", "<p>server</p>"); }),
        browser_({.startUrl = options.firstScript.empty() ? server_.origin() + "/" : "about:blank",
                  .extraArgs = {"--ignore-certificate-errors"}}) {
    if (!options.firstScript.empty()) {
      // A session's scripts run only with its page domain on; those of the session
      // attached first run first.
      page_.emplace(browser_.driver().attach(browser_.driver().appWindow().id));
      if (!page_->call("Page.enable") ||
          !page_->call("Page.addScriptToEvaluateOnNewDocument", bj::object{{"source", options.firstScript}})) {
        throw std::runtime_error("could not register the first script");
      }
    }
    supervision_.emplace(
        browser_, test::Supervision::Options{.server = options.server.empty() ? server_.origin() + "/" : options.server,
                                             .docReferrer = options.docReferrer,
                                             .settingsAddress = options.settingsAddress,
                                             .pid = markerPid});
    if (!page_) page_.emplace(supervision_->open());
    // What the scripts do is seen without the user: a window a script opens is blocked
    // as a pop-up.
    page_->setUserGesture(false);
  }

  Page& page() { return *page_; }
  int debugPort() const { return browser_.debugPort(); }

 private:
  test::LoopbackHttpServer server_;
  test::BrowserUnderTest browser_;
  std::optional<Page> page_;
  std::optional<test::Supervision> supervision_;
};

Supervised::Supervised() : Supervised(Options{}) {}

// An expression evaluated in the window of the iframe with `id` (in the top document).
std::string inFrame(std::string_view id, std::string_view expression) {
  return "document.getElementById(" + quote(id) + ").contentWindow.eval(" + quote(expression) + ")";
}

// `text` as a JSON string.
std::string quoted(const std::string& text) { return bj::serialize(bj::value(text)); }

// A page with a text input and the given extra body.
std::string page(std::string_view body) {
  return "<!doctype html><html><head><meta charset=utf-8></head><body><input id=input>" + std::string(body) +
         "</body></html>";
}

TEST(PageScriptsChromium, MarkerObjectAndReferrerCannotBeChangedByThePage) {
  const std::string referrer = "https://ref.example/?q=\"</script>\u2028\\'中";
  Supervised chrome({.docReferrer = referrer});
  Site a, b;
  a.put("/",
        page("<iframe id=same src=/frame.html></iframe><iframe id=cross src=" + b.url("/frame.html") + "></iframe>"));
  a.put("/frame.html", page(""));
  b.put("/frame.html", page(""));
  Page& s = chrome.page();
  ASSERT_TRUE(s.load(a.url("/"), "http://top-referrer.example/")) << s.json("location.href");

  const std::string marker = R"({"client":"halvix-desktop","pid":4242,"debugPort":)" +
                             std::to_string(chrome.debugPort()) + R"(,"settingsUrl":"http://127.0.0.1:5555"})";
  EXPECT_EQ(s.json("window.__HALVIX_DESKTOP__"), marker);
  EXPECT_EQ(s.evaluate("window.__HXD_DOC_REFERRER__").value(), bj::value(referrer));
  for (std::string id : {"same", "cross"}) {
    EXPECT_EQ(s.json(inFrame(id, "window.__HALVIX_DESKTOP__")), marker) << id;
    EXPECT_EQ(s.evaluate(inFrame(id, "document.referrer")).value(), bj::value(referrer)) << id;
  }
  // The top document keeps its own referrer.
  EXPECT_EQ(s.evaluate("document.referrer").value(), bj::value("http://top-referrer.example/"));

  const std::string tamper = R"((function () {
      var refused = 0;
      var attempts = [
        function () { window.__HALVIX_DESKTOP__ = {}; },
        function () { "use strict"; window.__HALVIX_DESKTOP__ = {}; },
        function () { delete window.__HALVIX_DESKTOP__; },
        function () { "use strict"; delete window.__HALVIX_DESKTOP__; },
        function () { Object.defineProperty(window, "__HALVIX_DESKTOP__", { value: 1 }); },
        function () { window.__HXD_DOC_REFERRER__ = "x"; },
        function () { "use strict"; delete window.__HXD_DOC_REFERRER__; },
        function () { Object.defineProperty(window, "__HXD_DOC_REFERRER__", { get: function () { return "x"; } }); },
      ];
      attempts.forEach(function (f) { try { f(); } catch (e) { refused++; } });
      var d1 = Object.getOwnPropertyDescriptor(window, "__HALVIX_DESKTOP__");
      var d2 = Object.getOwnPropertyDescriptor(window, "__HXD_DOC_REFERRER__");
      return [refused, d1.writable, d1.configurable, d1.enumerable, d2.writable, d2.configurable, d2.enumerable,
              window.__HALVIX_DESKTOP__.client, window.__HXD_DOC_REFERRER__ === document.getElementById("same").contentWindow.document.referrer];
    })())";
  EXPECT_EQ(s.json(tamper), R"([5,false,false,false,false,false,false,"halvix-desktop",true])");
}

TEST(PageScriptsChromium, WithoutSettingsAddressOrReferrerNothingIsAddedOrOverridden) {
  Supervised chrome({.docReferrer = "", .settingsAddress = ""});
  Site a;
  a.put("/", page("<iframe id=same src=/frame.html></iframe>"));
  a.put("/frame.html", page(""));
  Page& s = chrome.page();
  ASSERT_TRUE(s.load(a.url("/")));
  EXPECT_EQ(s.json("window.__HALVIX_DESKTOP__"),
            R"({"client":"halvix-desktop","pid":4242,"debugPort":)" + std::to_string(chrome.debugPort()) + "}");
  EXPECT_EQ(s.json("[\"__HXD_DOC_REFERRER__\" in window, document.getElementById(\"same\").contentWindow."
                   "document.referrer]"),
            "[false," + quoted(a.url("/")) + "]");
}

TEST(PageScriptsChromium, CookieShimRewritesWhatTheSetterReceives) {
  if (!test::haveOpenssl()) GTEST_SKIP() << "openssl is not installed (scripts/setup.sh installs it)";
  test::tlsFiles secureSite({{"page", test::tlsFiles::response({}, page(""))}});
  // Sits below the shim, so it sees exactly what the shim passes on to the browser.
  const std::string spy = R"((function () {
      var d = Object.getOwnPropertyDescriptor(Document.prototype, "cookie");
      var log = [];
      Object.defineProperty(window, "__cookieLog", { value: log });
      Object.defineProperty(Document.prototype, "cookie", { configurable: true, get: d.get,
        set: function (v) { log.push(v); return d.set.call(this, v); } });
    })();)";
  Site a;
  a.put("/", page(""));
  Supervised chrome({.firstScript = spy, .server = a.url("/")});
  Page& s = chrome.page();
  const std::string assign = R"((function () {
      ["a=1", "b=2  ", "c=3; SameSite=Lax", "c2=3;samesite =Strict", "d=4; Secure", "d2=4; secure;path=/", "",
       "f=6; path=/securely", 7].forEach(function (v) { document.cookie = v; });
      return window.__cookieLog;
    })())";

  ASSERT_TRUE(s.load(a.url("/")));
  EXPECT_EQ(s.json(assign), R"(["a=1","b=2  ","c=3; SameSite=Lax","c2=3;samesite =Strict",)"
                            R"("d=4; Secure; SameSite=None","d2=4; secure;path=/; SameSite=None","",)"
                            R"("f=6; path=/securely",7])");
  // SameSite=None without Secure would be refused: the plain pair is stored as written.
  EXPECT_EQ(s.json("document.cookie.split('; ').includes('a=1')"), "true");

  // In a document of a secure origin (a frame of another site here) the shim makes
  // every cookie it can a cross-site one.
  const std::string secure = secureSite.origin() + "/page";
  ASSERT_EQ(s.eval("new Promise(done => { const f = document.createElement('iframe'); f.id = 'secure';"
                   "f.onload = () => done(true); f.src = " +
                   test::jsString(secure) + "; document.body.appendChild(f); })"),
            true);
  ASSERT_EQ(s.json(inFrame("secure", "location.href")), quoted(secure));
  EXPECT_EQ(s.json(inFrame("secure", assign)),
            R"(["a=1; Secure; SameSite=None","b=2; Secure; SameSite=None","c=3; SameSite=Lax",)"
            R"("c2=3;samesite =Strict","d=4; Secure; SameSite=None","d2=4; secure;path=/; SameSite=None","",)"
            R"("f=6; path=/securely; Secure; SameSite=None",7])");
  // And the browser stored the plain pair as a cross-site cookie. The page hands what it
  // sets to the cookie store without waiting for it.
  std::optional<bj::value> stored;
  std::string jar;
  test::waitUntil(
      [&] {
        auto reply = s.call("Network.getCookies", bj::object{{"urls", bj::array{secure}}});
        jar = reply ? *reply : reply.error().text;
        auto cookies = reply ? util::json::parse(*reply) : util::Result<bj::value>(util::fail("no reply"));
        const bj::value* list = cookies ? util::json::member(*cookies, "cookies") : nullptr;
        for (const auto& c : list && list->is_array() ? list->get_array() : bj::array{}) {
          if (util::json::memberString(c, "name") == "a") stored = c;
        }
        return stored.has_value();
      },
      5s, 20ms);
  ASSERT_TRUE(stored) << jar;
  EXPECT_EQ(stored->at("sameSite"), "None");
  EXPECT_EQ(stored->at("secure"), true);
}

TEST(PageScriptsChromium, ServiceWorkerGuardInForeignFramesAndUnderTheAppPath) {
  Supervised chrome;
  Site a, b;
  for (Site* site : {&a, &b}) {
    site->put("/", page(""));
    site->put("/sw.js", "self.addEventListener('fetch', function () {});", "text/javascript");
    site->put("/app/1/sw.js", "self.addEventListener('fetch', function () {});", "text/javascript");
  }
  a.put("/outer.html", page("<iframe id=foreign src=" + b.url("/") + "></iframe><iframe id=same src=/></iframe>"));
  Page& s = chrome.page();
  const std::string scopes =
      "navigator.serviceWorker.getRegistrations().then(function (rs) { return rs.map(function (r) { return "
      "r.scope; }).sort().join(' '); })";
  const std::string refusal = "halvix-desktop: 目标站 Service Worker 注册已禁用";
  auto outcome = [](std::string_view call) {
    return std::string(call) + ".then(function (r) { return 'ok ' + r.scope; }, function (e) { return e.message; })";
  };

  ASSERT_TRUE(s.load(b.url("/")));
  EXPECT_EQ(s.evaluate(outcome("navigator.serviceWorker.register('/sw.js')")).value(), bj::value("ok " + b.url("/")));
  EXPECT_EQ(s.evaluate(outcome("navigator.serviceWorker.register('/app/1/sw.js')")).value(), bj::value(refusal));
  EXPECT_EQ(s.evaluate(outcome("navigator.serviceWorker.register('/sw.js', {scope: '/app/1/'})")).value(),
            bj::value(refusal));
  // A registration under the app path that got past the guard (the built-in register) goes
  // with the next document.
  EXPECT_EQ(s.evaluate(outcome("Object.getPrototypeOf(navigator.serviceWorker).register.call("
                               "navigator.serviceWorker, '/app/1/sw.js', {scope: '/app/1/'})"))
                .value(),
            bj::value("ok " + b.url("/app/1/")));
  ASSERT_TRUE(s.load(b.url("/?again")));
  EXPECT_TRUE(s.waitTrue(scopes + ".then(function (s) { return s === " + quote(b.url("/")) + "; })")) << s.json(scopes);

  // In a frame of another origin than the top window nothing may register, and what its
  // origin registered before is removed; the top window's own origin may register.
  ASSERT_TRUE(s.load(a.url("/outer.html")));
  EXPECT_EQ(
      s.evaluate("Promise.resolve(" + inFrame("foreign", outcome("navigator.serviceWorker.register('/sw.js')")) + ")")
          .value(),
      bj::value(refusal));
  EXPECT_TRUE(
      s.waitTrue("Promise.resolve(" + inFrame("foreign", scopes) + ").then(function (s) { return s === ''; })"));
  EXPECT_EQ(
      s.evaluate("Promise.resolve(" + inFrame("same", outcome("navigator.serviceWorker.register('/sw.js')")) + ")")
          .value(),
      bj::value("ok " + a.url("/")));
}

TEST(PageScriptsChromium, GlobalBridgeStoresIdentifiersOncePerChange) {
  Supervised chrome;
  Site a, b;
  a.put("/", page("<iframe id=app src=" + b.url("/frame.html") + "></iframe>"));
  b.put("/frame.html",
        page("<script>window.seen = []; addEventListener('message', function (e) { seen.push(e.data.type); });"
             "</script>"));
  Page& s = chrome.page();
  ASSERT_TRUE(s.load(a.url("/")));
  int posted = 0;
  auto post = [&](const std::string& message) {
    const std::string marker = "done-" + std::to_string(++posted);
    auto sent = s.evaluate("var w = document.getElementById('app').contentWindow; w.postMessage(" + message +
                           ", '*'); w.postMessage({type: '" + marker + "'}, '*')");
    ASSERT_TRUE(sent) << sent.error().text;
    // Messages arrive in order: once the marker is seen, the bridge has handled the first.
    ASSERT_TRUE(s.waitTrue(inFrame("app", "seen.indexOf('" + marker + "') !== -1")));
  };
  const std::string state = "[" + inFrame("app", "localStorage.getItem('__hxd_globals__')") +
                            ", JSON.stringify(window.__HXD_GLOBALS__[" + quote(b.host()) +
                            "]), window.__HXD_GLOBALS__.__dirty]";

  post("{type: 'update-ql-warden-poi-info', data: {poiId: 'p1'}}");
  ASSERT_TRUE(s.evaluate("window.__HXD_GLOBALS__.__dirty = 'reset'"));
  post("{type: 'update-ql-warden-poi-info', data: {partnerId: 42}}");
  const std::string ids = R"({\"poiId\":\"p1\",\"partnerId\":\"42\"})";
  EXPECT_EQ(s.json(state), "[\"" + ids + "\",\"" + ids + "\"," + quoted(b.host()) + "]");

  // The same identifiers again, and messages of other shapes, change nothing.
  ASSERT_TRUE(s.evaluate("window.__HXD_GLOBALS__.__dirty = 'reset'"));
  post("{type: 'update-ql-warden-poi-info', data: {partnerId: '42'}}");
  post("{type: 'update-ql-warden-poi-info', data: {other: 1}}");
  post("{type: 'something-else', data: {partnerId: 7}}");
  EXPECT_EQ(s.json(state), "[\"" + ids + "\",\"" + ids + "\",\"reset\"]");

  // The next document of that host starts with the identifiers on window.GLOBAL.
  ASSERT_TRUE(s.evaluate("document.getElementById('app').src = " + quote(b.url("/frame.html?next"))));
  ASSERT_TRUE(s.waitTrue(inFrame("app", "location.search === '?next' && document.readyState === 'complete'")));
  EXPECT_EQ(s.json(inFrame("app", "window.GLOBAL")), R"({"poiId":"p1","partnerId":"42"})");
}

// A top page on `a` with a same-origin frame whose page is slow to arrive (its window is
// the one of the initial blank document, which already ran the scripts) and a frame from
// `b`, both inside a web-app element, loaded in the main window.
class PageScriptsInWebApp : public ::testing::Test {
 protected:
  PageScriptsInWebApp() {
    const std::string links =
        "<a id=blank href='/target?x=1' target=_blank style='display:block;height:40px'>open</a>"
        "<script>window.prevented = []; addEventListener('click', function (e) { prevented.push(e.defaultPrevented); "
        "e.preventDefault(); });</script>";
    a.put("/", page("<div data-hx-webapp id=app><iframe id=same src=/slow.html></iframe><iframe id=cross src=" +
                    b.url("/frame.html") + "></iframe></div><iframe id=outside src=/frame.html></iframe>" +
                    "<script>window.keys = []; window.tabs = [];"
                    "addEventListener('message', function (e) { if (e.data && e.data.type) keys.push(e.data); });"
                    "document.getElementById('app').__halvixPxHost = { openTab: function (u, n) {"
                    " tabs.push({u: u, n: n === undefined ? null : n, argc: arguments.length}); } };</script>"));
    a.put("/slow.html", page(links), "text/html; charset=utf-8", 1500ms);
    a.put("/frame.html", page(links));
    b.put("/frame.html", page(links + "<iframe id=nested src=" + a.url("/frame.html") + "></iframe>"));
  }

  void SetUp() override {
    const std::string url = a.url("/");
    ASSERT_TRUE(s.call("Page.navigate", bj::object{{"url", url}}));
    ASSERT_TRUE(s.waitTrue("location.href === " + quote(url) + " && !!document.getElementById('same')"));
    // The case that matters: the frame's window ran the scripts while still blank.
    EXPECT_TRUE(
        s.waitTrue("(function () { var w = document.getElementById('same').contentWindow; "
                   "return w.location.href === 'about:blank' && w.__HXD_KEYFWD__ === true; })()",
                   1200ms));
    ASSERT_TRUE(s.waitTrue(std::string(Page::allLoaded)));
    ASSERT_EQ(s.json(inFrame("same", "location.pathname")), "\"/slow.html\"");
  }

  Supervised chrome;
  Site a, b;
  Page& s = chrome.page();
};

TEST_F(PageScriptsInWebApp, KeyForwardingFromSameOriginAndCrossOriginFrames) {
  auto pressKeys = [&] {
    s.key("rawKeyDown", "Meta", "MetaLeft", 91, 4);  // Meta alone: one "up"
    s.key("keyUp", "Meta", "MetaLeft", 91, 0);
    s.key("rawKeyDown", "Meta", "MetaLeft", 91, 4);  // Meta with a key between: nothing
    s.key("rawKeyDown", "a", "KeyA", 65, 4);
    s.key("keyUp", "a", "KeyA", 65, 4);
    s.key("keyUp", "Meta", "MetaLeft", 91, 0);
    s.key("rawKeyDown", "F4", "F4", 115, 8);  // F4 whatever is held
    s.key("keyUp", "F4", "F4", 115, 8);
    s.key("rawKeyDown", " ", "Space", 32, 0);  // Space alone: nothing
    s.key("keyUp", " ", "Space", 32, 0);
    s.key("rawKeyDown", " ", "Space", 32, 2);  // Space with Ctrl
    s.key("keyUp", " ", "Space", 32, 2);
  };
  // What reached the top window since the last call, up to a marker posted after the keys.
  auto received = [&](const std::string& from) {
    const std::string post =
        from.empty() ? "postMessage({type: 'end'}, '*')" : inFrame(from, "parent.postMessage({type: 'end'}, '*')");
    EXPECT_TRUE(s.evaluate(post));
    EXPECT_TRUE(s.waitTrue("keys.some(function (k) { return k.type === 'end'; })"));
    return s.json("keys.splice(0).filter(function (k) { return k.type !== 'end'; })");
  };

  const std::string expected =
      R"([{"type":"halvix:key","ev":"up","key":"Meta","code":"MetaLeft","alt":false,"ctrl":false,"meta":false,"shift":false,"soloMeta":true},)"
      R"({"type":"halvix:key","ev":"down","key":"F4","code":"F4","alt":false,"ctrl":false,"meta":false,"shift":true},)"
      R"({"type":"halvix:key","ev":"down","key":" ","code":"Space","alt":false,"ctrl":true,"meta":false,"shift":false}])";
  for (std::string id : {"same", "cross"}) {
    ASSERT_TRUE(s.evaluate(inFrame(id,
                                   "window.focus(); document.getElementById('input').focus(); "
                                   "document.hasFocus()")));
    pressKeys();
    EXPECT_EQ(received(id), expected) << id;
  }
  ASSERT_TRUE(s.evaluate("window.focus(); document.getElementById('input').focus()"));
  pressKeys();
  EXPECT_EQ(received(""), "[]");  // the top window posts nothing
}

TEST_F(PageScriptsInWebApp, OpenInTabInsideAWebAppWindow) {
  auto tabs = [&] { return s.json("tabs.splice(0)"); };

  // window.open with a real address becomes a tab, from every depth inside the web-app element.
  const std::string open =
      "(function () { var w = window.open('rel/page?x=1', 'nm'); return [w.closed, w.location.href, w.opener === "
      "window, w.window === w, w.document === document]; })()";
  const std::string opened = ",true,false,true]";
  EXPECT_EQ(s.json(inFrame("same", open)), "[false," + quoted(a.url("/rel/page?x=1")) + opened);
  EXPECT_EQ(s.json(inFrame("cross", open)), "[false," + quoted(b.url("/rel/page?x=1")) + opened);
  const std::string inNested = "document.getElementById('nested').contentWindow.eval(" + quote(open) + ")";
  EXPECT_EQ(s.json(inFrame("cross", inNested)), "[false," + quoted(a.url("/rel/page?x=1")) + opened);
  EXPECT_EQ(tabs(), "[{\"u\":" + quoted(a.url("/rel/page?x=1")) +
                        ",\"n\":\"nm\",\"argc\":2},{\"u\":" + quoted(b.url("/rel/page?x=1")) +
                        ",\"n\":\"nm\",\"argc\":2},{\"u\":" + quoted(a.url("/rel/page?x=1")) +
                        ",\"n\":\"nm\",\"argc\":2}]");

  // Everything else opens as the browser would: a real window (or none, when the popup is blocked).
  const std::string normal =
      "(function (u) { var w = window.open(u); var real = w === null || w.window === w; if (w) w.close(); return real; "
      "})";
  for (std::string u : {"about:blank", "javascript:void 0", "JavaScript:void 0", ""}) {
    EXPECT_EQ(s.json(inFrame("same", normal + "(" + quote(u) + ")")), "true") << u;
  }
  EXPECT_EQ(s.json(inFrame("outside", normal + "('/x')")), "true");
  EXPECT_EQ(tabs(), "[]");

  // A scripted click() on a link to a new window is turned into a tab; a scripted click event is not.
  EXPECT_TRUE(s.evaluate(inFrame("same", "document.getElementById('blank').click()")));
  EXPECT_TRUE(s.evaluate(inFrame("same",
                                 "document.getElementById('blank').dispatchEvent(new MouseEvent('click', "
                                 "{bubbles: true, cancelable: true}))")));
  EXPECT_EQ(tabs(), "[{\"u\":" + quoted(a.url("/target?x=1")) + ",\"n\":null,\"argc\":1}]");
  EXPECT_EQ(s.json(inFrame("same", "prevented.splice(0)")), "[false]");

  // A real click is turned into a tab and the browser's own navigation is prevented (the
  // page's own listener, after ours, sees it so).
  auto clickLink = [&](const std::string& frame) {
    auto at = s.evaluate("(function () { var e = document.getElementById(" + quote(frame) +
                         "); var f = e.getBoundingClientRect(); var l = " +
                         inFrame(frame, "document.getElementById('blank').getBoundingClientRect()") +
                         "; return [f.left + e.clientLeft + l.left + 5, f.top + e.clientTop + l.top + 5]; })()");
    ASSERT_TRUE(at) << at.error().text;
    s.click(at->at(0).to_number<double>(), at->at(1).to_number<double>());
    ASSERT_TRUE(s.waitTrue(inFrame(frame, "prevented.length === 1"))) << frame;
  };
  for (std::string frame : {"same", "cross"}) {
    clickLink(frame);
    EXPECT_EQ(s.json(inFrame(frame, "prevented.splice(0)")), "[true]") << frame;
    const std::string origin = frame == "same" ? a.origin() : b.origin();
    EXPECT_EQ(tabs(), "[{\"u\":" + quoted(origin + "/target?x=1") + ",\"n\":null,\"argc\":1}]") << frame;
  }

  // A window marked __halvixPx is left alone.
  EXPECT_EQ(s.json(inFrame("cross", "window.__halvixPx = true; " + normal + "('/x')")), "true");
  EXPECT_TRUE(s.evaluate(inFrame("cross", "document.getElementById('blank').click()")));
  EXPECT_EQ(s.json(inFrame("cross", "prevented.splice(0)")), "[false]");
  clickLink("cross");
  EXPECT_EQ(s.json(inFrame("cross", "prevented.splice(0)")), "[false]");
  EXPECT_EQ(tabs(), "[]");
}

TEST(PageScriptsChromium, PatchTaskReachesFramesTheOtherDeliveriesMissed) {
  // No supervision: nothing else delivers the scripts.
  test::BrowserUnderTest chrome;
  Site a, b;
  a.put("/", page("<iframe id=same src=/nest.html></iframe><iframe id=guarded src=/guarded.html></iframe>"));
  a.put("/nest.html", page("<iframe id=inner src=" + b.url("/leaf.html") + "></iframe>"));
  a.put("/guarded.html", page("<script>Object.defineProperty(window, '__HXD_COOKIE_SHIM__', {value: true});</script>"
                              "<iframe id=g2 src=" +
                              b.url("/leaf.html") + "></iframe>"));
  b.put("/leaf.html", page(""));
  // A target of its own, so that closing it leaves the browser running.
  Page s = chrome.driver().open();
  ASSERT_TRUE(s.load(a.url("/")));

  const std::string guards =
      "(function (w) { return [w.__HXD_COOKIE_SHIM__, w.__HXD_SWGUARD__, w.__HXD_GLOBAL_BRIDGE__, w.__HXD_KEYFWD__, "
      "!!w.__HXD_OPENTAB__].map(function (g) { return g === true ? 1 : 0; }).join(''); })";
  const std::string all = "[" + guards + "(window), " + guards + "(window.frames[0]), " + guards +
                          "(window.frames[0].frames[0]), " + guards + "(window.frames[1]), " + guards +
                          "(window.frames[1].frames[0])]";
  EXPECT_EQ(s.json(all), R"(["00000","00000","00000","10000","00000"])");

  // One pass: the top window, the frame and its cross-origin child, and the child of the
  // already guarded frame, which itself is skipped.
  const std::string expression = supervise::patchExpression(supervise::scriptBundle());
  EXPECT_EQ(s.json(expression), "4");
  EXPECT_EQ(s.json(all), R"(["11110","11111","11111","10000","11111"])");
  EXPECT_EQ(s.json(expression), "0");

  // The task keeps at it: a frame added later gets the scripts within a few ticks; closing
  // the target ends the task.
  auto task = std::async(std::launch::async, [&] {
    supervise::patchLoopEvery(chrome.driver().connection(), s.session(), supervise::scriptBundle(), 100ms);
  });
  ASSERT_TRUE(s.evaluate("var f = document.createElement('iframe'); f.id = 'late'; f.src = " +
                         quote(b.url("/leaf.html")) + "; document.body.appendChild(f); true"));
  EXPECT_TRUE(s.waitTrue(guards + "(document.getElementById('late').contentWindow) === '11111'", 5s));
  EXPECT_EQ(task.wait_for(0ms), std::future_status::timeout);
  ASSERT_TRUE(chrome.driver().call("Target.closeTarget", bj::object{{"targetId", s.targetId()}}));
  EXPECT_EQ(task.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace hxd
