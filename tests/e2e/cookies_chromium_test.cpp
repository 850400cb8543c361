// The cookie bridge and the cookie tasks against real headless Chromium, with a small
// harness doing the watcher's share: automatic attachment, Network.enable per page or
// frame session, and the three network events fed into the bridge. A cookie stored with
// SameSite None must be Secure, so the framed site is also served over TLS (a
// self-signed certificate, with openssl's test server).
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "browser/chrome_args.hpp"
#include "browser/devtools_endpoint.hpp"
#include "browser/profile_preferences.hpp"
#include "cdp/connection.hpp"
#include "harness/tls_files.hpp"
#include "platform/process.hpp"
#include "settings/server_conf.hpp"
#include "supervise/cookie_bridge.hpp"
#include "supervise/cookie_tasks.hpp"
#include "support/child_process.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace hxd::supervise {
namespace {
using namespace std::chrono_literals;
namespace bj = boost::json;
namespace http = boost::beast::http;

// Chromium attached through one DevTools connection, with every page and frame session
// prepared for the bridge as the watcher prepares it.
class bridgedChromium {
 public:
  bridgedChromium() {
    auto port = browser::freePort();
    if (!port) throw std::runtime_error(port.error().text);
    // As the client prepares its profile: this Chromium otherwise blocks every
    // third-party cookie, which would hide the SameSite refusals.
    if (auto prefs = browser::allowThirdPartyCookies(profile_.str()); !prefs)
      throw std::runtime_error(prefs.error().text);
    platform::ProcessSpec launchSpec;
    launchSpec.executable = std::string(HXD_TEST_SUPPORT_DIR) + "/chromium-wrapper.sh";
    launchSpec.args = browser::chromeArgs("about:blank", profile_.str(), *port);
    launchSpec.args.push_back("--ignore-certificate-errors");
    auto started = platform::startProcess(launchSpec);
    if (!started) throw std::runtime_error(started.error().text);
    process_ = *started;
    auto address = browser::waitDevtools(*port, 30s);
    if (!address) throw std::runtime_error(address.error().text);
    auto dialed = cdp::dialCDP(*address);
    if (!dialed) throw std::runtime_error(dialed.error().text);
    conn_ = *dialed;
    network_ = std::thread([this] { pumpNetwork(); });
    auto attach = conn_->call("Target.setAutoAttach",
                              bj::value{{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}});
    if (!attach) throw std::runtime_error(attach.error().text);
  }

  ~bridgedChromium() {
    stop_ = true;
    network_.join();
    process_->kill();
    (void)process_->wait();
  }

  cdp::cdp& conn() { return *conn_; }
  std::shared_ptr<cdp::cdp> shared() { return conn_; }

  // The session of the first page target, once its network events flow.
  std::string waitForMainSession() {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, 30s, [&] { return !mainSession_.empty(); });
    return mainSession_;
  }

  // Loads `url` in the main window and waits until its document has finished loading.
  bool navigate(const std::string& session, const std::string& url) {
    if (!conn_->call("Page.navigate", bj::value{{"url", url}}, session)) return false;
    return evaluateUntil(session, "document.readyState === 'complete' && location.href === " + quoted(url), 20s);
  }

  bool evaluateUntil(const std::string& session, const std::string& expression, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (evaluate(session, expression) == "true") return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The JSON text of the expression's value.
  std::string evaluate(const std::string& session, const std::string& expression) {
    auto r =
        conn_->call("Runtime.evaluate",
                    bj::value{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, session);
    if (!r) return "error: " + r.error().text;
    auto v = util::json::parse(*r);
    const bj::value* value = v ? util::json::at(*v, {"result", "value"}) : nullptr;
    return value ? util::json::write(*value) : "";
  }

  // Every cookie of the profile.
  bj::array cookies(const std::string& session) {
    auto r = conn_->call("Storage.getCookies", std::nullopt, session);
    if (!r) return {};
    auto v = util::json::parse(*r);
    const bj::value* list = v ? util::json::member(*v, "cookies") : nullptr;
    return list && list->is_array() ? list->get_array() : bj::array{};
  }

  // Waits until the network events queued so far have been handled.
  void settle() {
    for (int stable = 0, rounds = 0; stable < 3 && rounds < 100; ++rounds) {
      std::this_thread::sleep_for(50ms);
      stable = conn_->events().size() == 0 && !busy_ ? stable + 1 : 0;
    }
  }

  // The refused Set-Cookie lines the browser reported, with their reasons.
  std::vector<std::string> refusals() {
    std::lock_guard lock(mu_);
    return refusals_;
  }

  static std::string quoted(const std::string& s) { return util::json::write(bj::value(s)); }

 private:
  // The watcher's share of an attachment, done right here.
  void onAttached(const cdp::cdpEvent& event) {
    auto params = util::json::parse(event.Params);
    if (!params) return;
    std::string session = util::json::memberString(*params, "sessionId").value_or("");
    const bj::value* type = util::json::at(*params, {"targetInfo", "type"});
    if (!type || !type->is_string() || (type->get_string() != "page" && type->get_string() != "iframe")) return;
    if (!conn_->call("Network.enable", std::nullopt, session)) return;
    std::lock_guard lock(mu_);
    pages_[session] = std::make_shared<pageSession>();
    if (mainSession_.empty() && type->get_string() == "page") mainSession_ = session;
    changed_.notify_all();
  }

  void pumpNetwork() {
    while (!stop_) {
      auto event = conn_->events().popFor(50ms);
      if (!event) continue;
      if (event->Method == "Target.attachedToTarget") {
        onAttached(*event);
        continue;
      }
      busy_ = true;
      struct idle {
        std::atomic<bool>& b;
        ~idle() { b = false; }
      } markIdle{busy_};
      std::shared_ptr<pageSession> page;
      {
        std::lock_guard lock(mu_);
        if (auto it = pages_.find(event->SessionID); it != pages_.end()) page = it->second;
        if (event->Method == "Network.responseReceivedExtraInfo" &&
            event->Params.find("\"blockedCookies\":[{") != std::string::npos) {
          refusals_.push_back(event->Params);
        }
      }
      auto params = util::json::parse(event->Params);
      if (!page || !params) continue;
      if (event->Method == "Network.responseReceivedExtraInfo") {
        onResponseReceivedExtraInfo(*conn_, event->SessionID, *page, *params);
      } else if (event->Method == "Network.responseReceived") {
        onResponseReceived(*conn_, event->SessionID, *page, *params);
      } else if (event->Method == "Network.requestWillBeSent") {
        onRequestWillBeSent(*conn_, event->SessionID, *page, *params);
      }
    }
  }

  test::TempDir profile_;
  std::shared_ptr<platform::Process> process_;
  std::shared_ptr<cdp::cdp> conn_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> busy_{false};
  std::thread network_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<pageSession>> pages_;
  std::string mainSession_;
  std::vector<std::string> refusals_;
};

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

  bridgedChromium chromium;
  std::string main = chromium.waitForMainSession();
  ASSERT_FALSE(main.empty());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(chromium.navigate(main, desktop.origin() + "/"));

  bj::array jar;
  const bj::object *a = nullptr, *b = nullptr, *lax = nullptr;
  for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
    jar = chromium.cookies(main);
    a = findCookie(jar, "crossA", "localhost");
    b = findCookie(jar, "crossB", "localhost", "/deep");
    lax = findCookie(jar, "lax", "localhost");
    if (a && b && lax) break;
    std::this_thread::sleep_for(100ms);
  }
  // The plain http cookie cannot be SameSite None without Secure: the browser says no.
  for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
    if (chromium.refusals().size() >= 2) break;
    std::this_thread::sleep_for(50ms);
  }
  chromium.settle();
  std::string err = testing::internal::GetCapturedStderr();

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
  EXPECT_NE(err.find("Cookie 桥回填失败（plain）: "), std::string::npos) << err;
  EXPECT_EQ(err.find("Cookie 桥回填失败（cross"), std::string::npos) << err;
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

  bridgedChromium chromium;
  std::string main = chromium.waitForMainSession();
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(chromium.navigate(main, page.origin() + "/"));

  bj::array jar;
  for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
    jar = chromium.cookies(main);
    if (findCookie(jar, "planted", "localhost") && findCookie(jar, "victimc", "127.0.0.1")) break;
    std::this_thread::sleep_for(100ms);
  }
  chromium.settle();
  jar = chromium.cookies(main);
  EXPECT_TRUE(findCookie(jar, "planted", "localhost")) << util::json::write(jar);
  EXPECT_TRUE(findCookie(jar, "victimc", "127.0.0.1")) << util::json::write(jar);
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

  bridgedChromium chromium;
  std::string main = chromium.waitForMainSession();
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(chromium.navigate(main, desktop.origin() + "/"));
  EXPECT_EQ(chromium.evaluate(main, std::string(kAppListExpression)),
            util::json::write(bj::value(R"([{"id":"app1","host":"localhost"},{"id":"str","host":"other.example"}])")));

  auto set = [&](bj::object params) {
    auto r = chromium.conn().call("Network.setCookie", bj::value(std::move(params)), main);
    ASSERT_TRUE(r) << r.error().text;
  };
  set({{"name", "appc"}, {"value", "v1"}, {"url", appOrigin + "/x"}, {"path", "/x"}, {"httpOnly", true}});
  set({{"name", "foreign"}, {"value", "f"}, {"url", "https://foreign.test/p"}, {"path", "/p"}, {"sameSite", "Lax"}});
  set({{"name", "local"}, {"value", "l"}, {"url", appOrigin + "/"}, {"sameSite", "Lax"}});

  SessionAccessor session = [&] { return main; };
  mirrorTable table;
  mirrorPass(chromium.conn(), session, conf, table);
  normalizePass(chromium.conn(), session, conf);
  auto jar = chromium.cookies(main);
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
  mirrorPass(chromium.conn(), session, conf, table);
  jar = chromium.cookies(main);
  mirrored = findCookie(jar, "appc", "127.0.0.1", "/app/app1");
  ASSERT_TRUE(mirrored) << util::json::write(jar);
  EXPECT_EQ(textOf(*mirrored, "value"), "v2");

  // Where /api/apps is not a success the list is empty text, and mirroring stops.
  ASSERT_TRUE(chromium.navigate(main, appOrigin + "/"));
  EXPECT_EQ(chromium.evaluate(main, std::string(kAppListExpression)), R"("")");
}

}  // namespace
}  // namespace hxd::supervise
