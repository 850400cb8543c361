// The client binary with real Chromium and the test web desktop: the app window opens on
// the desktop, its top frame is kept on the server, requests leaving the server have
// their Referer rewritten, and closing the app window ends the client. A second
// DevTools connection drives and observes the browser.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <filesystem>
#include <thread>

#include "browser/devtools_endpoint.hpp"
#include "cdp/connection.hpp"
#include "platform/http_client.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace hxd {
namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::ChildProcess;

const std::string wrapper = std::string(HXD_TEST_SUPPORT_DIR) + "/chromium-wrapper.sh";

std::string testDesktopBinary() {
  return (std::filesystem::path(HXD_CLIENT_BINARY).parent_path() / "hxd-test-desktop").string();
}

std::string lineAfter(const std::string& text, const std::string& prefix) {
  auto at = text.find(prefix);
  if (at == std::string::npos) return {};
  at += prefix.size();
  return text.substr(at, text.find('\n', at) - at);
}

// The test web desktop in a process of its own, on ports the system picked.
struct TestDesktop {
  TestDesktop() : proc(testDesktopBinary(), {"--port", "0"}) {
    // Both lines are written and flushed together.
    if (!proc.waitForOutput("foreign http://127.0.0.1:", 10s)) {
      throw std::runtime_error("test desktop did not start: " + proc.err());
    }
    origin = lineAfter(proc.out(), "desktop ");
    foreign = lineAfter(proc.out(), "foreign ");
  }
  std::string get(const std::string& path) const {
    std::string body;
    auto got = platform::httpGet({origin + path, 10s},
                                 {nullptr, [&](std::string_view piece) { return body.append(piece), true; }});
    return got ? body : std::string();
  }
  ChildProcess proc;
  std::string origin;
  std::string foreign;
};

struct PageTarget {
  std::string id;
  std::string url;
};

// The client binary started on `url`, and a DevTools connection of the test's own to
// the browser it started.
class Client {
 public:
  explicit Client(const std::string& url)
      : port_(*browser::freePort()),
        proc_(HXD_CLIENT_BINARY, {"-chrome", wrapper, "-profile", dir_ / "profile", "-port", std::to_string(port_),
                                  "-conf-port", std::to_string(*browser::freePort()), "-url", url}) {
    auto address = browser::waitDevtools(port_, 30s);
    if (!address) throw std::runtime_error(address.error().text + "\n" + proc_.err());
    auto dialed = cdp::dialCDP(*address);
    if (!dialed) throw std::runtime_error(dialed.error().text);
    devtools_ = *dialed;
  }
  // An interrupt makes the client stop its browser and wait for it: nothing outlives a test.
  ~Client() {
    if (!proc_.waitFor(0ms)) {
      proc_.signal(SIGTERM);
      proc_.waitFor(30s);
    }
  }

  ChildProcess& proc() { return proc_; }

  std::vector<PageTarget> pages() {
    std::vector<PageTarget> out;
    auto reply = devtools_->call("Target.getTargets");
    if (!reply) return out;
    auto parsed = util::json::parse(*reply);
    const bj::value* infos = parsed ? util::json::member(*parsed, "targetInfos") : nullptr;
    if (!infos || !infos->is_array()) return out;
    for (const auto& info : infos->get_array()) {
      if (util::json::memberString(info, "type") != "page") continue;
      out.push_back({util::json::memberString(info, "targetId").value_or(""),
                     util::json::memberString(info, "url").value_or("")});
    }
    return out;
  }

  // Waits until the document in `session` has an address `accept` takes and has loaded;
  // its last address on failure.
  std::string waitForHref(const std::string& session, const std::function<bool(const std::string&)>& accept,
                          std::chrono::milliseconds limit = 20s) {
    std::string last;
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
      bj::value v = eval(session, "document.readyState === 'complete' ? location.href : ''");
      if (v.is_string() && !v.get_string().empty()) {
        last = v.get_string();
        if (accept(last)) return last;
      }
      std::this_thread::sleep_for(100ms);
    }
    return "(timed out) " + last;
  }

  // The app window: the one page the browser opened with.
  PageTarget appWindow() {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      auto all = pages();
      if (!all.empty() && !all[0].url.empty() && all[0].url != "about:blank") return all[0];
      std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("no app window");
  }

  std::string attach(const std::string& targetId) {
    auto reply = devtools_->call("Target.attachToTarget", bj::object{{"targetId", targetId}, {"flatten", true}});
    if (!reply) throw std::runtime_error(reply.error().text);
    return util::json::memberString(*util::json::parse(*reply), "sessionId").value_or("");
  }

  // Runs `expression` in the page as a user action would, awaiting a promise result.
  bj::value eval(const std::string& session, const std::string& expression) {
    auto reply = devtools_->call(
        "Runtime.evaluate",
        bj::object{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}},
        session);
    if (!reply) return bj::value(reply.error().text);
    auto parsed = util::json::parse(*reply);
    const bj::value* value = parsed ? util::json::at(*parsed, {"result", "value"}) : nullptr;
    return value ? *value : bj::value();
  }

  util::Result<std::string> call(std::string_view method, bj::value params) {
    return devtools_->call(method, std::move(params));
  }

 private:
  test::TempDir dir_;
  int port_;
  ChildProcess proc_;
  std::shared_ptr<cdp::cdp> devtools_;
};

auto startsWith(const std::string& prefix) {
  return [prefix](const std::string& url) { return url.starts_with(prefix); };
}
auto is(const std::string& want) {
  return [want](const std::string& url) { return url == want; };
}

// The page can finish loading before the client has prepared its window. Interception is
// switched on last, after page events and the frame tree: once a request leaving the
// server has its Referer rewritten, the window is fully supervised.
bool waitUntilSupervised(Client& client, const std::string& session, const TestDesktop& desktop) {
  for (int i = 0; i < 100; ++i) {
    if (client.eval(session, "probeForeign('warm')") != true) return false;
    auto log = bj::parse(desktop.get("/__probes"));
    if (log.as_array().back().at("referer") == bj::value(desktop.foreign + "/")) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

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
