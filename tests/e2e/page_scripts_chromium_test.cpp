// The page scripts in real Chromium: a small harness delivers them as the target watcher
// does (marker on every new document and at attach, bundle per default context) to every
// page and iframe session, pages come from two loopback origins, and https pages are
// answered through request interception.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "browser/chrome_args.hpp"
#include "browser/devtools_endpoint.hpp"
#include "cdp/connection.hpp"
#include "platform/process.hpp"
#include "supervise/page_scripts.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace hxd {
namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using supervise::jsQuote;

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

struct HarnessOptions {
  bool deliver = true;      // marker and bundle as the watcher delivers them
  std::string firstScript;  // registered on every new document before the marker
  std::string docReferrer;
  std::string settingsAddress = "http://127.0.0.1:5555";
};

constexpr int kMarkerPid = 4242;
constexpr int kMarkerPort = 9333;
constexpr std::string_view kSecureOrigin = "https://secure.test";

// Chromium started as the launcher starts it, attached to every page and frame.
class Browser {
 public:
  explicit Browser(HarnessOptions options)
      : options_(std::move(options)),
        marker_(supervise::markSource(kMarkerPid, kMarkerPort, options_.docReferrer, options_.settingsAddress)) {
    auto port = browser::freePort();
    if (!port) throw std::runtime_error(port.error().text);
    platform::ProcessSpec launchSpec;
    launchSpec.executable = std::string(HXD_TEST_SUPPORT_DIR) + "/chromium-wrapper.sh";
    launchSpec.args = browser::chromeArgs("about:blank", profile_ / "profile", *port);
    auto process = platform::startProcess(launchSpec);
    if (!process) throw std::runtime_error(process.error().text);
    process_ = *process;
    auto address = browser::waitDevtools(*port);
    if (!address) throw std::runtime_error(address.error().text);
    auto connection = cdp::dialCDP(*address);
    if (!connection) throw std::runtime_error(connection.error().text);
    cdp_ = *connection;
    eventThread_ = std::thread([this] { readLoop(cdp_->events()); });
    auto attached = cdp_->call("Target.setAutoAttach",
                               bj::object{{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}});
    if (!attached) throw std::runtime_error(attached.error().text);
  }

  ~Browser() {
    stop_ = true;
    eventThread_.join();
    process_->kill();
    (void)process_->wait();
  }

  std::shared_ptr<cdp::cdp> connection() const { return cdp_; }

  // Session of the first prepared page whose target id is `targetId` (any page when empty).
  std::string session(const std::string& targetId = {}, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    std::string found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& [s, t] : prepared_) {
        if (targetId.empty() || t == targetId) {
          found = s;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Serves `body` as text/html at `url` under https://secure.test through interception.
  void putSecure(const std::string& url, std::string body) {
    std::lock_guard lock(mu_);
    secure_[url] = std::move(body);
  }

  // The value of `expression` (promises awaited), or the exception's text as an error.
  util::Result<bj::value> eval(const std::string& session, const std::string& expression, bool userGesture = false) {
    auto reply = cdp_->call(
        "Runtime.evaluate",
        bj::object{
            {"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", userGesture}},
        session);
    if (!reply) return std::unexpected(reply.error());
    auto parsed = util::json::parse(*reply);
    if (!parsed) return std::unexpected(parsed.error());
    if (auto* details = util::json::at(*parsed, {"exceptionDetails"})) {
      auto* description = util::json::at(*details, {"exception", "description"});
      return util::fail(description && description->is_string() ? std::string(description->as_string())
                                                                : bj::serialize(*details));
    }
    auto* value = util::json::at(*parsed, {"result", "value"});
    return value ? *value : bj::value();
  }

  // `expression` as JSON text, for comparisons that show the whole value when they fail.
  std::string json(const std::string& session, const std::string& expression) {
    auto value = eval(session, expression);
    return value ? bj::serialize(*value) : "error: " + value.error().text;
  }

  bool waitTrue(const std::string& session, const std::string& expression, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto value = eval(session, expression);
      if (value && value->is_bool() && value->as_bool()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Loads `url` in the session's top frame and waits until it and all its frames have loaded.
  bool load(const std::string& session, const std::string& url, const std::string& referrer = {}) {
    bj::object params{{"url", url}};
    if (!referrer.empty()) params["referrer"] = referrer;
    if (!cdp_->call("Page.navigate", params, session)) return false;
    return waitTrue(session, "location.href === " + jsQuote(url) + " && " + std::string(kAllLoaded));
  }

  void key(const std::string& session, std::string_view type, std::string_view key, std::string_view code, int keyCode,
           int modifiers = 0) {
    auto done = cdp_->call(
        "Input.dispatchKeyEvent",
        bj::object{
            {"type", type}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", keyCode}, {"modifiers", modifiers}},
        session);
    ASSERT_TRUE(done) << done.error().text;
  }

  void click(const std::string& session, double x, double y) {
    for (std::string_view type : {"mousePressed", "mouseReleased"}) {
      auto done =
          cdp_->call("Input.dispatchMouseEvent",
                     bj::object{{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}}, session);
      ASSERT_TRUE(done) << done.error().text;
    }
  }

  // True when every frame of the document, at any depth, has finished loading a real page.
  static constexpr std::string_view kAllLoaded = R"((function loaded(w) {
      if (w.document.readyState !== "complete") return false;
      var frames = w.document.querySelectorAll("iframe");
      for (var i = 0; i < frames.length; i++) {
        var f = frames[i].contentWindow;
        if (!f || f.location.href === "about:blank" || !loaded(f)) return false;
      }
      return true;
    })(window))";

 private:
  void readLoop(util::BoundedQueue<cdp::cdpEvent>& queue) {
    while (!stop_) {
      auto event = queue.popFor(50ms);
      if (!event) continue;
      auto params = util::json::parse(event->Params);
      if (!params) continue;
      if (event->Method == "Target.attachedToTarget") {
        onAttached(*params);
      } else if (event->Method == "Runtime.executionContextCreated") {
        auto* isDefault = util::json::at(*params, {"context", "auxData", "isDefault"});
        auto* id = util::json::at(*params, {"context", "id"});
        if (options_.deliver && isDefault && isDefault->is_bool() && isDefault->as_bool() && id) {
          cdp_->call("Runtime.evaluate", bj::object{{"expression", supervise::scriptBundle()}, {"contextId", *id}},
                     event->SessionID);
        }
      } else if (event->Method == "Fetch.requestPaused") {
        onPaused(*params, event->SessionID);
      }
    }
  }

  void onAttached(const bj::value& params) {
    auto session = util::json::memberString(params, "sessionId").value_or("");
    auto* info = util::json::member(params, "targetInfo");
    if (!info) return;
    auto type = util::json::memberString(*info, "type").value_or("");
    auto target = util::json::memberString(*info, "targetId").value_or("");
    if (type != "page" && type != "iframe") return;
    if (!options_.firstScript.empty()) {
      cdp_->call("Page.addScriptToEvaluateOnNewDocument", bj::object{{"source", options_.firstScript}}, session);
    }
    if (options_.deliver) {
      cdp_->call("Page.addScriptToEvaluateOnNewDocument", bj::object{{"source", marker_}}, session);
      cdp_->call("Runtime.evaluate", bj::object{{"expression", marker_}}, session);
    }
    cdp_->call("Page.enable", std::nullopt, session);
    bj::array patterns{bj::object{{"urlPattern", std::string(kSecureOrigin) + "/*"}, {"requestStage", "Request"}}};
    cdp_->call("Fetch.enable", bj::object{{"patterns", patterns}}, session);
    cdp_->call("Runtime.enable", std::nullopt, session);
    // Chromium holds a window opened by window.open, and the opener's call with it, until
    // this arrives, even though attachment asked not to wait.
    cdp_->call("Runtime.runIfWaitingForDebugger", std::nullopt, session);
    std::lock_guard lock(mu_);
    prepared_.emplace_back(session, target);
    changed_.notify_all();
  }

  void onPaused(const bj::value& params, const std::string& session) {
    auto id = util::json::memberString(params, "requestId").value_or("");
    auto* request = util::json::member(params, "request");
    auto url = request ? util::json::memberString(*request, "url").value_or("") : "";
    std::string body;
    {
      std::lock_guard lock(mu_);
      auto it = secure_.find(url);
      if (it == secure_.end()) {
        cdp_->call("Fetch.failRequest", bj::object{{"requestId", id}, {"errorReason", "Failed"}}, session);
        return;
      }
      body = it->second;
    }
    std::string encoded(boost::beast::detail::base64::encoded_size(body.size()), '\0');
    encoded.resize(boost::beast::detail::base64::encode(encoded.data(), body.data(), body.size()));
    bj::array headers{bj::object{{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}}};
    cdp_->call("Fetch.fulfillRequest",
               bj::object{{"requestId", id}, {"responseCode", 200}, {"responseHeaders", headers}, {"body", encoded}},
               session);
  }

  HarnessOptions options_;
  std::string marker_;
  test::TempDir profile_;
  std::shared_ptr<platform::Process> process_;
  std::shared_ptr<cdp::cdp> cdp_;
  std::atomic<bool> stop_{false};
  std::thread eventThread_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> prepared_;  // session, target id
  std::map<std::string, std::string> secure_;
};

// An expression evaluated in the window of the iframe with `id` (in the top document).
std::string inFrame(std::string_view id, std::string_view expression) {
  return "document.getElementById(" + jsQuote(id) + ").contentWindow.eval(" + jsQuote(expression) + ")";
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
  Browser chrome({.docReferrer = referrer});
  Site a, b;
  a.put("/",
        page("<iframe id=same src=/frame.html></iframe><iframe id=cross src=" + b.url("/frame.html") + "></iframe>"));
  a.put("/frame.html", page(""));
  b.put("/frame.html", page(""));
  const auto s = chrome.session();
  ASSERT_TRUE(chrome.load(s, a.url("/"), "http://top-referrer.example/")) << chrome.json(s, "location.href");

  const std::string marker =
      R"({"client":"halvix-desktop","pid":4242,"debugPort":9333,"settingsUrl":"http://127.0.0.1:5555"})";
  EXPECT_EQ(chrome.json(s, "window.__HALVIX_DESKTOP__"), marker);
  EXPECT_EQ(chrome.eval(s, "window.__HXD_DOC_REFERRER__").value(), bj::value(referrer));
  for (std::string id : {"same", "cross"}) {
    EXPECT_EQ(chrome.json(s, inFrame(id, "window.__HALVIX_DESKTOP__")), marker) << id;
    EXPECT_EQ(chrome.eval(s, inFrame(id, "document.referrer")).value(), bj::value(referrer)) << id;
  }
  // The top document keeps its own referrer.
  EXPECT_EQ(chrome.eval(s, "document.referrer").value(), bj::value("http://top-referrer.example/"));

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
  EXPECT_EQ(chrome.json(s, tamper), R"([5,false,false,false,false,false,false,"halvix-desktop",true])");
}

TEST(PageScriptsChromium, WithoutSettingsAddressOrReferrerNothingIsAddedOrOverridden) {
  Browser chrome({.docReferrer = "", .settingsAddress = ""});
  Site a;
  a.put("/", page("<iframe id=same src=/frame.html></iframe>"));
  a.put("/frame.html", page(""));
  const auto s = chrome.session();
  ASSERT_TRUE(chrome.load(s, a.url("/")));
  EXPECT_EQ(chrome.json(s, "window.__HALVIX_DESKTOP__"), R"({"client":"halvix-desktop","pid":4242,"debugPort":9333})");
  EXPECT_EQ(chrome.json(s,
                        "[\"__HXD_DOC_REFERRER__\" in window, document.getElementById(\"same\").contentWindow."
                        "document.referrer]"),
            "[false," + quoted(a.url("/")) + "]");
}

TEST(PageScriptsChromium, CookieShimRewritesWhatTheSetterReceives) {
  // Sits below the shim, so it sees exactly what the shim passes on to the browser.
  const std::string spy = R"((function () {
      var d = Object.getOwnPropertyDescriptor(Document.prototype, "cookie");
      var log = [];
      Object.defineProperty(window, "__cookieLog", { value: log });
      Object.defineProperty(Document.prototype, "cookie", { configurable: true, get: d.get,
        set: function (v) { log.push(v); return d.set.call(this, v); } });
    })();)";
  Browser chrome({.firstScript = spy});
  Site a;
  a.put("/", page(""));
  const auto s = chrome.session();
  const std::string assign = R"((function () {
      ["a=1", "b=2  ", "c=3; SameSite=Lax", "c2=3;samesite =Strict", "d=4; Secure", "d2=4; secure;path=/", "",
       "f=6; path=/securely", 7].forEach(function (v) { document.cookie = v; });
      return window.__cookieLog;
    })())";

  ASSERT_TRUE(chrome.load(s, a.url("/")));
  EXPECT_EQ(chrome.json(s, assign), R"(["a=1","b=2  ","c=3; SameSite=Lax","c2=3;samesite =Strict",)"
                                    R"("d=4; Secure; SameSite=None","d2=4; secure;path=/; SameSite=None","",)"
                                    R"("f=6; path=/securely",7])");
  // SameSite=None without Secure would be refused: the plain pair is stored as written.
  EXPECT_EQ(chrome.json(s, "document.cookie.split('; ').includes('a=1')"), "true");

  const std::string secure = std::string(kSecureOrigin) + "/";
  chrome.putSecure(secure, page(""));
  ASSERT_TRUE(chrome.load(s, secure)) << chrome.json(s, "location.href");
  EXPECT_EQ(chrome.json(s, assign),
            R"(["a=1; Secure; SameSite=None","b=2; Secure; SameSite=None","c=3; SameSite=Lax",)"
            R"("c2=3;samesite =Strict","d=4; Secure; SameSite=None","d2=4; secure;path=/; SameSite=None","",)"
            R"("f=6; path=/securely; Secure; SameSite=None",7])");
  // And the browser stored the plain pair as a cross-site cookie.
  auto jar = chrome.connection()->call("Network.getCookies", bj::object{{"urls", bj::array{secure}}}, s);
  ASSERT_TRUE(jar) << jar.error().text;
  auto cookies = util::json::parse(*jar);
  ASSERT_TRUE(cookies);
  bool seen = false;
  for (const auto& c : cookies->at("cookies").as_array()) {
    if (c.at("name") != "a") continue;
    seen = true;
    EXPECT_EQ(c.at("sameSite"), "None");
    EXPECT_EQ(c.at("secure"), true);
  }
  EXPECT_TRUE(seen) << *jar;
}

TEST(PageScriptsChromium, ServiceWorkerGuardInForeignFramesAndUnderTheAppPath) {
  Browser chrome({});
  Site a, b;
  for (Site* site : {&a, &b}) {
    site->put("/", page(""));
    site->put("/sw.js", "self.addEventListener('fetch', function () {});", "text/javascript");
    site->put("/app/1/sw.js", "self.addEventListener('fetch', function () {});", "text/javascript");
  }
  a.put("/outer.html", page("<iframe id=foreign src=" + b.url("/") + "></iframe><iframe id=same src=/></iframe>"));
  const auto s = chrome.session();
  const std::string scopes =
      "navigator.serviceWorker.getRegistrations().then(function (rs) { return rs.map(function (r) { return "
      "r.scope; }).sort().join(' '); })";
  const std::string refusal = "halvix-desktop: 目标站 Service Worker 注册已禁用";
  auto outcome = [](std::string_view call) {
    return std::string(call) + ".then(function (r) { return 'ok ' + r.scope; }, function (e) { return e.message; })";
  };

  ASSERT_TRUE(chrome.load(s, b.url("/")));
  EXPECT_EQ(chrome.eval(s, outcome("navigator.serviceWorker.register('/sw.js')")).value(),
            bj::value("ok " + b.url("/")));
  EXPECT_EQ(chrome.eval(s, outcome("navigator.serviceWorker.register('/app/1/sw.js')")).value(), bj::value(refusal));
  EXPECT_EQ(chrome.eval(s, outcome("navigator.serviceWorker.register('/sw.js', {scope: '/app/1/'})")).value(),
            bj::value(refusal));
  // A registration under the app path that got past the guard (the built-in register) goes
  // with the next document.
  EXPECT_EQ(chrome
                .eval(s, outcome("Object.getPrototypeOf(navigator.serviceWorker).register.call("
                                 "navigator.serviceWorker, '/app/1/sw.js', {scope: '/app/1/'})"))
                .value(),
            bj::value("ok " + b.url("/app/1/")));
  ASSERT_TRUE(chrome.load(s, b.url("/?again")));
  EXPECT_TRUE(chrome.waitTrue(s, scopes + ".then(function (s) { return s === " + jsQuote(b.url("/")) + "; })"))
      << chrome.json(s, scopes);

  // In a frame of another origin than the top window nothing may register, and what its
  // origin registered before is removed; the top window's own origin may register.
  ASSERT_TRUE(chrome.load(s, a.url("/outer.html")));
  EXPECT_EQ(
      chrome
          .eval(s, "Promise.resolve(" + inFrame("foreign", outcome("navigator.serviceWorker.register('/sw.js')")) + ")")
          .value(),
      bj::value(refusal));
  EXPECT_TRUE(chrome.waitTrue(
      s, "Promise.resolve(" + inFrame("foreign", scopes) + ").then(function (s) { return s === ''; })"));
  EXPECT_EQ(
      chrome.eval(s, "Promise.resolve(" + inFrame("same", outcome("navigator.serviceWorker.register('/sw.js')")) + ")")
          .value(),
      bj::value("ok " + a.url("/")));
}

TEST(PageScriptsChromium, GlobalBridgeStoresIdentifiersOncePerChange) {
  Browser chrome({});
  Site a, b;
  a.put("/", page("<iframe id=app src=" + b.url("/frame.html") + "></iframe>"));
  b.put("/frame.html",
        page("<script>window.seen = []; addEventListener('message', function (e) { seen.push(e.data.type); });"
             "</script>"));
  const auto s = chrome.session();
  ASSERT_TRUE(chrome.load(s, a.url("/")));
  int posted = 0;
  auto post = [&](const std::string& message) {
    const std::string marker = "done-" + std::to_string(++posted);
    auto sent = chrome.eval(s, "var w = document.getElementById('app').contentWindow; w.postMessage(" + message +
                                   ", '*'); w.postMessage({type: '" + marker + "'}, '*')");
    ASSERT_TRUE(sent) << sent.error().text;
    // Messages arrive in order: once the marker is seen, the bridge has handled the first.
    ASSERT_TRUE(chrome.waitTrue(s, inFrame("app", "seen.indexOf('" + marker + "') !== -1")));
  };
  const std::string state = "[" + inFrame("app", "localStorage.getItem('__hxd_globals__')") +
                            ", JSON.stringify(window.__HXD_GLOBALS__[" + jsQuote(b.host()) +
                            "]), window.__HXD_GLOBALS__.__dirty]";

  post("{type: 'update-ql-warden-poi-info', data: {poiId: 'p1'}}");
  ASSERT_TRUE(chrome.eval(s, "window.__HXD_GLOBALS__.__dirty = 'reset'"));
  post("{type: 'update-ql-warden-poi-info', data: {partnerId: 42}}");
  const std::string ids = R"({\"poiId\":\"p1\",\"partnerId\":\"42\"})";
  EXPECT_EQ(chrome.json(s, state), "[\"" + ids + "\",\"" + ids + "\"," + quoted(b.host()) + "]");

  // The same identifiers again, and messages of other shapes, change nothing.
  ASSERT_TRUE(chrome.eval(s, "window.__HXD_GLOBALS__.__dirty = 'reset'"));
  post("{type: 'update-ql-warden-poi-info', data: {partnerId: '42'}}");
  post("{type: 'update-ql-warden-poi-info', data: {other: 1}}");
  post("{type: 'something-else', data: {partnerId: 7}}");
  EXPECT_EQ(chrome.json(s, state), "[\"" + ids + "\",\"" + ids + "\",\"reset\"]");

  // The next document of that host starts with the identifiers on window.GLOBAL.
  ASSERT_TRUE(chrome.eval(s, "document.getElementById('app').src = " + jsQuote(b.url("/frame.html?next"))));
  ASSERT_TRUE(chrome.waitTrue(s, inFrame("app", "location.search === '?next' && document.readyState === 'complete'")));
  EXPECT_EQ(chrome.json(s, inFrame("app", "window.GLOBAL")), R"({"poiId":"p1","partnerId":"42"})");
}

// A top page on `a` with a same-origin frame whose page is slow to arrive (its window is
// the one of the initial blank document, which already ran the scripts) and a frame from
// `b`, both inside a web-app element, loaded in the main window.
class PageScriptsInWebApp : public ::testing::Test {
 protected:
  PageScriptsInWebApp() : chrome({}) {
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
    s = chrome.session();
    const std::string url = a.url("/");
    ASSERT_TRUE(chrome.connection()->call("Page.navigate", bj::object{{"url", url}}, s));
    ASSERT_TRUE(chrome.waitTrue(s, "location.href === " + jsQuote(url) + " && !!document.getElementById('same')"));
    // The case that matters: the frame's window ran the scripts while still blank.
    EXPECT_TRUE(chrome.waitTrue(s,
                                "(function () { var w = document.getElementById('same').contentWindow; "
                                "return w.location.href === 'about:blank' && w.__HXD_KEYFWD__ === true; })()",
                                1200ms));
    ASSERT_TRUE(chrome.waitTrue(s, std::string(Browser::kAllLoaded)));
    ASSERT_EQ(chrome.json(s, inFrame("same", "location.pathname")), "\"/slow.html\"");
  }

  Browser chrome;
  Site a, b;
  std::string s;
};

TEST_F(PageScriptsInWebApp, KeyForwardingFromSameOriginAndCrossOriginFrames) {
  auto pressKeys = [&] {
    chrome.key(s, "rawKeyDown", "Meta", "MetaLeft", 91, 4);  // Meta alone: one "up"
    chrome.key(s, "keyUp", "Meta", "MetaLeft", 91, 0);
    chrome.key(s, "rawKeyDown", "Meta", "MetaLeft", 91, 4);  // Meta with a key between: nothing
    chrome.key(s, "rawKeyDown", "a", "KeyA", 65, 4);
    chrome.key(s, "keyUp", "a", "KeyA", 65, 4);
    chrome.key(s, "keyUp", "Meta", "MetaLeft", 91, 0);
    chrome.key(s, "rawKeyDown", "F4", "F4", 115, 8);  // F4 whatever is held
    chrome.key(s, "keyUp", "F4", "F4", 115, 8);
    chrome.key(s, "rawKeyDown", " ", "Space", 32, 0);  // Space alone: nothing
    chrome.key(s, "keyUp", " ", "Space", 32, 0);
    chrome.key(s, "rawKeyDown", " ", "Space", 32, 2);  // Space with Ctrl
    chrome.key(s, "keyUp", " ", "Space", 32, 2);
  };
  // What reached the top window since the last call, up to a marker posted after the keys.
  auto received = [&](const std::string& from) {
    const std::string post =
        from.empty() ? "postMessage({type: 'end'}, '*')" : inFrame(from, "parent.postMessage({type: 'end'}, '*')");
    EXPECT_TRUE(chrome.eval(s, post));
    EXPECT_TRUE(chrome.waitTrue(s, "keys.some(function (k) { return k.type === 'end'; })"));
    return chrome.json(s, "keys.splice(0).filter(function (k) { return k.type !== 'end'; })");
  };

  const std::string expected =
      R"([{"type":"halvix:key","ev":"up","key":"Meta","code":"MetaLeft","alt":false,"ctrl":false,"meta":false,"shift":false,"soloMeta":true},)"
      R"({"type":"halvix:key","ev":"down","key":"F4","code":"F4","alt":false,"ctrl":false,"meta":false,"shift":true},)"
      R"({"type":"halvix:key","ev":"down","key":" ","code":"Space","alt":false,"ctrl":true,"meta":false,"shift":false}])";
  for (std::string id : {"same", "cross"}) {
    ASSERT_TRUE(chrome.eval(s, inFrame(id,
                                       "window.focus(); document.getElementById('input').focus(); "
                                       "document.hasFocus()")));
    pressKeys();
    EXPECT_EQ(received(id), expected) << id;
  }
  ASSERT_TRUE(chrome.eval(s, "window.focus(); document.getElementById('input').focus()"));
  pressKeys();
  EXPECT_EQ(received(""), "[]");  // the top window posts nothing
}

TEST_F(PageScriptsInWebApp, OpenInTabInsideAWebAppWindow) {
  auto tabs = [&] { return chrome.json(s, "tabs.splice(0)"); };

  // window.open with a real address becomes a tab, from every depth inside the web-app element.
  const std::string open =
      "(function () { var w = window.open('rel/page?x=1', 'nm'); return [w.closed, w.location.href, w.opener === "
      "window, w.window === w, w.document === document]; })()";
  const std::string opened = ",true,false,true]";
  EXPECT_EQ(chrome.json(s, inFrame("same", open)), "[false," + quoted(a.url("/rel/page?x=1")) + opened);
  EXPECT_EQ(chrome.json(s, inFrame("cross", open)), "[false," + quoted(b.url("/rel/page?x=1")) + opened);
  const std::string inNested = "document.getElementById('nested').contentWindow.eval(" + jsQuote(open) + ")";
  EXPECT_EQ(chrome.json(s, inFrame("cross", inNested)), "[false," + quoted(a.url("/rel/page?x=1")) + opened);
  EXPECT_EQ(tabs(), "[{\"u\":" + quoted(a.url("/rel/page?x=1")) +
                        ",\"n\":\"nm\",\"argc\":2},{\"u\":" + quoted(b.url("/rel/page?x=1")) +
                        ",\"n\":\"nm\",\"argc\":2},{\"u\":" + quoted(a.url("/rel/page?x=1")) +
                        ",\"n\":\"nm\",\"argc\":2}]");

  // Everything else opens as the browser would: a real window (or none, when the popup is blocked).
  const std::string normal =
      "(function (u) { var w = window.open(u); var real = w === null || w.window === w; if (w) w.close(); return real; "
      "})";
  for (std::string u : {"about:blank", "javascript:void 0", "JavaScript:void 0", ""}) {
    EXPECT_EQ(chrome.json(s, inFrame("same", normal + "(" + jsQuote(u) + ")")), "true") << u;
  }
  EXPECT_EQ(chrome.json(s, inFrame("outside", normal + "('/x')")), "true");
  EXPECT_EQ(tabs(), "[]");

  // A scripted click() on a link to a new window is turned into a tab; a scripted click event is not.
  EXPECT_TRUE(chrome.eval(s, inFrame("same", "document.getElementById('blank').click()")));
  EXPECT_TRUE(chrome.eval(s, inFrame("same",
                                     "document.getElementById('blank').dispatchEvent(new MouseEvent('click', "
                                     "{bubbles: true, cancelable: true}))")));
  EXPECT_EQ(tabs(), "[{\"u\":" + quoted(a.url("/target?x=1")) + ",\"n\":null,\"argc\":1}]");
  EXPECT_EQ(chrome.json(s, inFrame("same", "prevented.splice(0)")), "[false]");

  // A real click is turned into a tab and the browser's own navigation is prevented (the
  // page's own listener, after ours, sees it so).
  auto clickLink = [&](const std::string& frame) {
    auto at =
        chrome.eval(s, "(function () { var e = document.getElementById(" + jsQuote(frame) +
                           "); var f = e.getBoundingClientRect(); var l = " +
                           inFrame(frame, "document.getElementById('blank').getBoundingClientRect()") +
                           "; return [f.left + e.clientLeft + l.left + 5, f.top + e.clientTop + l.top + 5]; })()");
    ASSERT_TRUE(at) << at.error().text;
    chrome.click(s, at->at(0).to_number<double>(), at->at(1).to_number<double>());
    ASSERT_TRUE(chrome.waitTrue(s, inFrame(frame, "prevented.length === 1"))) << frame;
  };
  for (std::string frame : {"same", "cross"}) {
    clickLink(frame);
    EXPECT_EQ(chrome.json(s, inFrame(frame, "prevented.splice(0)")), "[true]") << frame;
    const std::string origin = frame == "same" ? a.origin() : b.origin();
    EXPECT_EQ(tabs(), "[{\"u\":" + quoted(origin + "/target?x=1") + ",\"n\":null,\"argc\":1}]") << frame;
  }

  // A window marked __halvixPx is left alone.
  EXPECT_EQ(chrome.json(s, inFrame("cross", "window.__halvixPx = true; " + normal + "('/x')")), "true");
  EXPECT_TRUE(chrome.eval(s, inFrame("cross", "document.getElementById('blank').click()")));
  EXPECT_EQ(chrome.json(s, inFrame("cross", "prevented.splice(0)")), "[false]");
  clickLink("cross");
  EXPECT_EQ(chrome.json(s, inFrame("cross", "prevented.splice(0)")), "[false]");
  EXPECT_EQ(tabs(), "[]");
}

TEST(PageScriptsChromium, PatchTaskReachesFramesTheOtherDeliveriesMissed) {
  Browser chrome({.deliver = false});
  Site a, b;
  a.put("/", page("<iframe id=same src=/nest.html></iframe><iframe id=guarded src=/guarded.html></iframe>"));
  a.put("/nest.html", page("<iframe id=inner src=" + b.url("/leaf.html") + "></iframe>"));
  a.put("/guarded.html", page("<script>Object.defineProperty(window, '__HXD_COOKIE_SHIM__', {value: true});</script>"
                              "<iframe id=g2 src=" +
                              b.url("/leaf.html") + "></iframe>"));
  b.put("/leaf.html", page(""));
  // A target of its own, so that closing it leaves the browser running.
  ASSERT_TRUE(chrome.session().size());
  auto created = chrome.connection()->call("Target.createTarget", bj::object{{"url", "about:blank"}});
  ASSERT_TRUE(created) << created.error().text;
  const auto targetId = std::string(util::json::parse(*created)->at("targetId").as_string());
  const auto s = chrome.session(targetId);
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(chrome.load(s, a.url("/")));

  const std::string guards =
      "(function (w) { return [w.__HXD_COOKIE_SHIM__, w.__HXD_SWGUARD__, w.__HXD_GLOBAL_BRIDGE__, w.__HXD_KEYFWD__, "
      "!!w.__HXD_OPENTAB__].map(function (g) { return g === true ? 1 : 0; }).join(''); })";
  const std::string all = "[" + guards + "(window), " + guards + "(window.frames[0]), " + guards +
                          "(window.frames[0].frames[0]), " + guards + "(window.frames[1]), " + guards +
                          "(window.frames[1].frames[0])]";
  EXPECT_EQ(chrome.json(s, all), R"(["00000","00000","00000","10000","00000"])");

  // One pass: the top window, the frame and its cross-origin child, and the child of the
  // already guarded frame, which itself is skipped.
  const std::string expression = supervise::patchExpression(supervise::scriptBundle());
  EXPECT_EQ(chrome.json(s, expression), "4");
  EXPECT_EQ(chrome.json(s, all), R"(["11110","11111","11111","10000","11111"])");
  EXPECT_EQ(chrome.json(s, expression), "0");

  // The task keeps at it: a frame added later gets the scripts within a few ticks; closing
  // the target ends the task.
  auto task = std::async(std::launch::async,
                         [&] { supervise::patchLoopEvery(chrome.connection(), s, supervise::scriptBundle(), 100ms); });
  ASSERT_TRUE(chrome.eval(s, "var f = document.createElement('iframe'); f.id = 'late'; f.src = " +
                                 jsQuote(b.url("/leaf.html")) + "; document.body.appendChild(f); true"));
  EXPECT_TRUE(chrome.waitTrue(s, guards + "(document.getElementById('late').contentWindow) === '11111'", 5s));
  EXPECT_EQ(task.wait_for(0ms), std::future_status::timeout);
  ASSERT_TRUE(chrome.connection()->call("Target.closeTarget", bj::object{{"targetId", targetId}}));
  EXPECT_EQ(task.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace hxd
