// The settings page in the client's own window with real Chromium: the pick page at
// start, connecting with a real click, the fallback to the page when the server cannot
// be opened, the page framed by a host window, and the version box following the
// updater against a loopback download tree. A second DevTools connection drives the
// browser like a user and takes screenshots into the build tree's artifacts folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <optional>

#include "browser/devtools_endpoint.hpp"
#include "cdp/connection.hpp"
#include "settings/desktop_config.hpp"
#include "support/child_process.hpp"
#include "support/loopback_http_server.hpp"
#include "support/release_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "util/json.hpp"

namespace hxd {
namespace {
namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::ReleaseTree;

const fs::path buildDir = fs::path(HXD_CLIENT_BINARY).parent_path();

std::string jsString(const std::string& s) { return bj::serialize(bj::value(s)); }

// A stand-in for a web desktop server: one page with a known title.
struct Desktop {
  Desktop()
      : server([](const test::HttpRequest& req) {
          if (req.target() != "/") return test::textResponse(404, "text/plain", "not found");
          return test::textResponse(200, "text/html; charset=utf-8",
                                    "<!doctype html><title>Test Desktop</title><p>desktop</p>");
        }),
        origin(server.origin()) {}
  test::LoopbackHttpServer server;
  std::string origin;
};

// The client binary with the real browser, checking for releases at `updateBase`, and a
// DevTools connection of the test's own attached to the client's app window.
class Client {
 public:
  explicit Client(const std::string& updateBase, std::vector<std::string> extra = {},
                  const std::string& program = HXD_CLIENT_BINARY)
      : debugPort_(*browser::freePort()),
        confPort_(*browser::freePort()),
        proc_(program,
              [&] {
                std::vector<std::string> args{"-chrome",    std::string(HXD_TEST_SUPPORT_DIR) + "/chromium-wrapper.sh",
                                              "-profile",   profile(),
                                              "-port",      std::to_string(debugPort_),
                                              "-conf-port", std::to_string(confPort_)};
                args.insert(args.end(), extra.begin(), extra.end());
                return args;
              }(),
              {"HALVIX_DESKTOP_UPDATE_URL=" + updateBase}) {
    auto address = browser::waitDevtools(debugPort_, 30s);
    if (!address) throw std::runtime_error(address.error().text + "\n" + proc_.err());
    auto dialed = cdp::dialCDP(*address);
    if (!dialed) throw std::runtime_error(dialed.error().text);
    devtools_ = *dialed;
    session_ = attachAppWindow();
  }
  ~Client() {
    if (!proc_.waitFor(0ms)) {
      proc_.signal(SIGTERM);  // the client stops its browser and waits for it
      proc_.waitFor(30s);
    }
  }

  ChildProcess& proc() { return proc_; }
  std::string profile() const { return dir_ / "profile"; }
  std::string settingsAddress() const { return "http://127.0.0.1:" + std::to_string(confPort_); }
  int debugPort() const { return debugPort_; }

  // Runs `expression` in the app window as a user action would, awaiting a promise.
  bj::value eval(const std::string& expression) {
    auto reply = devtools_->call(
        "Runtime.evaluate",
        bj::object{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}},
        session_);
    if (!reply) return bj::value(reply.error().text);
    auto parsed = util::json::parse(*reply);
    const bj::value* value = parsed ? util::json::at(*parsed, {"result", "value"}) : nullptr;
    return value ? *value : bj::value();
  }
  std::string text(const std::string& expression) {
    bj::value v = eval(expression);
    return v.is_string() ? std::string(v.get_string()) : bj::serialize(v);
  }

  // Waits until `expression` is true in the app window's loaded document.
  bool waitTrue(const std::string& expression, std::chrono::milliseconds limit = 20s) {
    return test::waitUntil(
        [&] { return eval("document.readyState === 'complete' && !!(" + expression + ")") == bj::value(true); }, limit,
        100ms);
  }

  // A left click at the middle of the element `selector` names, as the mouse makes it.
  void click(const std::string& selector) {
    bj::value at = eval("(() => { const r = document.querySelector(" + jsString(selector) +
                        ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    ASSERT_TRUE(at.is_array()) << selector << ": " << bj::serialize(at);
    for (std::string_view type : {"mousePressed", "mouseReleased"}) {
      auto done = devtools_->call(
          "Input.dispatchMouseEvent",
          bj::object{{"type", type}, {"x", at.at(0)}, {"y", at.at(1)}, {"button", "left"}, {"clickCount", 1}},
          session_);
      ASSERT_TRUE(done) << done.error().text;
    }
  }

  void type(const std::string& text) {
    auto done = devtools_->call("Input.insertText", bj::object{{"text", text}}, session_);
    ASSERT_TRUE(done) << done.error().text;
  }

  // Keeps a PNG of the window as a build artifact, for people to look at.
  void screenshot(const std::string& name) {
    auto reply = devtools_->call("Page.captureScreenshot", bj::object{{"format", "png"}}, session_);
    ASSERT_TRUE(reply) << reply.error().text;
    const std::string data = util::json::memberString(*util::json::parse(*reply), "data").value_or("");
    std::string png(boost::beast::detail::base64::decoded_size(data.size()), '\0');
    png.resize(boost::beast::detail::base64::decode(png.data(), data.data(), data.size()).first);
    fs::create_directories(buildDir / "artifacts");
    std::ofstream(buildDir / "artifacts" / name, std::ios::binary) << png;
    EXPECT_TRUE(png.starts_with("\x89PNG"));
  }

 private:
  std::string attachAppWindow() {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      auto reply = devtools_->call("Target.getTargets");
      auto parsed = reply ? util::json::parse(*reply) : util::Result<bj::value>(util::fail("no reply"));
      const bj::value* infos = parsed ? util::json::member(*parsed, "targetInfos") : nullptr;
      if (infos && infos->is_array()) {
        for (const auto& info : infos->get_array()) {
          if (util::json::memberString(info, "type") != "page") continue;
          if (util::json::memberString(info, "url").value_or("about:blank") == "about:blank") continue;
          auto attached =
              devtools_->call("Target.attachToTarget",
                              bj::object{{"targetId", *util::json::memberString(info, "targetId")}, {"flatten", true}});
          if (!attached) throw std::runtime_error(attached.error().text);
          return util::json::memberString(*util::json::parse(*attached), "sessionId").value_or("");
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("no app window\n" + proc_.err());
  }

  test::TempDir dir_;
  int debugPort_;
  int confPort_;
  ChildProcess proc_;
  std::shared_ptr<cdp::cdp> devtools_;
  std::string session_;
};

// The test's own download tree, so no check leaves the machine.
class SettingsChromium : public ::testing::Test {
 protected:
  SettingsChromium() { tree.list({"0.0.61"}); }
  ReleaseTree tree;
};

TEST_F(SettingsChromium, PickPageConnectsWithARealClick) {
  Desktop desktop;
  Client client(tree.base());
  const std::string pick = client.settingsAddress() + "/?pick=1";
  ASSERT_TRUE(client.waitTrue("location.href === " + jsString(pick))) << client.text("location.href");
  EXPECT_NE(client.proc().out().find("  设置页:   " + client.settingsAddress() + "（"), std::string::npos);
  ASSERT_TRUE(client.waitTrue("document.querySelector('#ver .mini')")) << client.text("ver.textContent");
  EXPECT_EQ(client.text("document.title"), "Halvix · 选择服务器");
  EXPECT_EQ(client.text("document.querySelector('h1').textContent"), "选择服务器");
  EXPECT_EQ(client.text("document.activeElement.id"), "u");
  EXPECT_EQ(client.text("[cur.textContent, cur.hidden, curLbl.hidden, rec.hidden, recLbl.hidden].join()"),
            "http://127.0.0.1:8081,false,false,true,true");
  EXPECT_EQ(client.text("u.placeholder"), "http://127.0.0.1:8081");
  EXPECT_EQ(client.text("ver.textContent"), "0.0.61（已是最新 0.0.61）检查更新");
  client.screenshot("pick-page.png");

  // An empty address is refused on the page itself.
  client.click("#go");
  EXPECT_TRUE(client.waitTrue("err.textContent === '请输入服务器地址'"));

  const std::string typed = desktop.origin.substr(std::string("http://").size());
  client.click("#u");
  client.type(typed);
  EXPECT_EQ(client.text("u.value"), typed);
  client.click("#go");
  ASSERT_TRUE(
      client.waitTrue("location.href === " + jsString(desktop.origin + "/") + " && document.title === 'Test Desktop'"))
      << client.text("location.href");
  EXPECT_EQ(settings::loadDesktopConfig(client.profile() + "/config.json"),
            (settings::desktopConfig{desktop.origin, {desktop.origin}}));

  // Back on the page, the new address is the current one and a recent pill.
  client.eval("location.href = " + jsString(client.settingsAddress() + "/"));
  ASSERT_TRUE(client.waitTrue("document.querySelector('.pill')"));
  EXPECT_EQ(client.text("document.title"), "Halvix · 服务器设置");
  EXPECT_EQ(client.text("cur.textContent"), desktop.origin);
  EXPECT_EQ(client.text("[...document.querySelectorAll('.pill')].map(p => p.className + '|' + p.textContent).join()"),
            "pill on|" + desktop.origin);
  client.screenshot("settings-page.png");
}

TEST_F(SettingsChromium, UnreachableServerLandsOnThePageWithTheWarning) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(*browser::freePort());
  Client client(tree.base(), {"-url", closed});
  ASSERT_TRUE(client.waitTrue("location.href.startsWith(" + jsString(client.settingsAddress() + "/?unreachable=") +
                              ") && document.querySelector('.warn')"))
      << client.text("location.href") << client.proc().out();
  EXPECT_NE(client.proc().out().find("服务器地址打不开（" + closed + "），转入设置页\n"), std::string::npos);
  EXPECT_EQ(client.text("document.querySelector('.warn').textContent"),
            "⚠ 无法打开 " + closed + "——请检查地址与网络，或改连其它服务器。");
  EXPECT_EQ(client.text("document.querySelector('.warn code').textContent"), closed);
  EXPECT_EQ(client.text("document.title"), "Halvix · 服务器设置");
  client.screenshot("unreachable-page.png");

  // The user recovers by connecting to a server that answers.
  Desktop desktop;
  client.click("#u");
  client.type(desktop.origin);
  client.click("#go");
  ASSERT_TRUE(
      client.waitTrue("location.href === " + jsString(desktop.origin + "/") + " && document.title === 'Test Desktop'"))
      << client.text("location.href");
  EXPECT_EQ(settings::loadDesktopConfig(client.profile() + "/config.json").URL, desktop.origin);
}

TEST_F(SettingsChromium, FramedPageTakesItsHostsLookAndLeavesTheFocus) {
  Client client(tree.base());
  ASSERT_TRUE(client.waitTrue("location.href.endsWith('/?pick=1')"));
  const std::string frame =
      "(src) => new Promise((done) => { const f = document.createElement('iframe');"
      " f.src = src; f.style.cssText = 'width:440px;height:420px;border:1px solid #888';"
      " f.onload = () => done(f.contentDocument.documentElement.className + '|' +"
      " f.contentDocument.activeElement.tagName); document.body.appendChild(f); })";
  const std::string page = jsString(client.settingsAddress() + "/");
  EXPECT_EQ(client.text("(" + frame + ")(" + page + ")"), "embed|BODY");
  client.eval("document.documentElement.classList.add('dark')");
  EXPECT_EQ(client.text("(" + frame + ")(" + page + ")"), "embed dark|BODY");
  // The host keeps the keyboard.
  EXPECT_EQ(client.text("document.activeElement.tagName + '#' + document.activeElement.id"), "INPUT#u");
  EXPECT_EQ(client.text("getComputedStyle(document.querySelector('iframe').contentDocument.querySelector('h1'))"
                        ".display"),
            "none");
  client.screenshot("embedded-pages.png");
}

TEST_F(SettingsChromium, VersionBoxFollowsTheUpdater) {
  // The updater refuses to replace an executable inside a build tree.
  test::TempDir installed;
  fs::copy_file(HXD_CLIENT_BINARY, installed / "halvix-desktop");
  Client client(tree.base(), {}, installed / "halvix-desktop");
  ASSERT_TRUE(client.waitTrue("ver.textContent.includes('（已是最新 0.0.61）')")) << client.text("ver.textContent");
  EXPECT_EQ(client.text("document.querySelector('#ver .ok').textContent"), "（已是最新 0.0.61）");

  tree.list({"0.0.61", "0.0.62"});
  client.click("#ver .mini");  // 检查更新
  ASSERT_TRUE(client.waitTrue("ver.textContent === '0.0.61→ 最新 0.0.62立即更新'")) << client.text("ver.textContent");
  // Three checks so far: the page's first, the click, and the client's own two seconds
  // after start, which would otherwise clear the failure shown at the end.
  ASSERT_TRUE(test::waitUntil([&] { return tree.hits(ReleaseTree::listingPath()) >= 3; }));

  // The download stops half-way until the test lets it end; a checksum that matches
  // nothing keeps the client's own binary from ever being replaced.
  util::Signal release;
  tree.route(ReleaseTree::checksumPath("0.0.62"), test::serve(200, std::string(64, '0')));
  tree.route(ReleaseTree::executablePath("0.0.62"), [&](test::ScriptedHttpServer::Exchange& ex) {
    ex.writeHead(200, 1000);
    ex.write(std::string(500, 'x'));
    release.waitFor(30s);
  });
  client.click("#ver .mini");  // 立即更新
  ASSERT_TRUE(client.waitTrue("document.querySelector('#ver .bar > div')"))
      << client.text("ver.textContent") << client.proc().err();
  EXPECT_EQ(client.text("ver.textContent"), "0.0.61正在下载 0.0.62 …50%");
  EXPECT_EQ(client.text("document.querySelector('#ver .bar > div').style.width"), "50%");
  client.screenshot("update-progress.png");
  // Still polling: the box is rebuilt every 500 ms.
  client.eval("document.querySelector('#ver .bar').id = 'seen'");
  EXPECT_TRUE(client.waitTrue("document.querySelector('#ver .bar') && !document.getElementById('seen')", 5s));

  release.fire();
  ASSERT_TRUE(client.waitTrue("document.querySelector('#ver .verr')"))
      << client.text("ver.textContent") << client.text("fetch('/api/version').then(r => r.text())")
      << client.proc().err();
  EXPECT_TRUE(client.text("ver.textContent").starts_with("0.0.61→ 最新 0.0.62立即更新"))
      << client.text("ver.textContent");
}

TEST_F(SettingsChromium, PackageManagedClientSendsTheUserToThePackageManager) {
  // Where a package installs: under /usr, which only root may write.
  std::optional<test::TempDir> installed;
  try {
    installed.emplace("/usr/lib");
  } catch (const fs::filesystem_error& e) {
    GTEST_SKIP() << "cannot place a client under /usr/lib: " << e.what();
  }
  const fs::path exe = installed->path() / "halvix-desktop";
  fs::copy_file(HXD_CLIENT_BINARY, exe);
  Client client(tree.base(), {}, exe.string());
  ASSERT_TRUE(client.waitTrue("ver.textContent.includes('（已是最新 0.0.61）')")) << client.text("ver.textContent");

  tree.list({"0.0.61", "0.0.62"});
  tree.publish("0.0.62", "never fetched");
  client.click("#ver .mini");  // 检查更新
  ASSERT_TRUE(client.waitTrue("ver.textContent === '0.0.61→ 最新 0.0.62立即更新'")) << client.text("ver.textContent");
  client.click("#ver .mini");  // 立即更新
  ASSERT_TRUE(client.waitTrue("document.querySelector('#ver .verr')")) << client.text("ver.textContent");
  EXPECT_EQ(client.text("ver.textContent"), "0.0.61→ 最新 0.0.62立即更新此安装由系统软件包管理，请用软件包管理器更新");
  client.screenshot("update-package-managed.png");
  EXPECT_EQ(tree.hits(ReleaseTree::executablePath("0.0.62")), 0);
  EXPECT_EQ(tree.hits(ReleaseTree::checksumPath("0.0.62")), 0);
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool alive(int pid) { return ::kill(pid, 0) == 0; }

// The whole road of an update run from the page: the published build replaces the
// installed executable, the client restarts from it, and the restarted client clears the
// previous executable away.
TEST_F(SettingsChromium, UpdateFromThePageInstallsTheBuildAndRestarts) {
  test::TempDir installed;
  const fs::path exe = installed.path() / "halvix-desktop";
  fs::copy_file(HXD_CLIENT_BINARY, exe);
  // Trailing bytes leave the program as it was and tell the two files apart.
  const std::string published = fileText(HXD_CLIENT_BINARY) + "\npublished as 0.0.62\n";
  Client client(tree.base(), {}, exe.string());
  ASSERT_TRUE(client.waitTrue("ver.textContent.includes('（已是最新 0.0.61）')")) << client.text("ver.textContent");

  tree.list({"0.0.61", "0.0.62"});
  tree.publish("0.0.62", published);
  client.click("#ver .mini");  // 检查更新
  ASSERT_TRUE(client.waitTrue("ver.textContent === '0.0.61→ 最新 0.0.62立即更新'")) << client.text("ver.textContent");
  client.click("#ver .mini");  // 立即更新

  auto status = client.proc().waitFor(60s);
  ASSERT_TRUE(status) << client.proc().out() << client.proc().err();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(client.proc().out().find("自动更新完成，重启客户端…\n"), std::string::npos) << client.proc().out();
  EXPECT_TRUE(fileText(exe) == published) << "the installed executable is not the published one";

  // The restarted client: a process of its own, on the same ports, with a new browser.
  int restarted = 0;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        restarted = std::atoi(fileText(fs::path(client.profile()) / "client.pid").c_str());
        return restarted > 0 && restarted != client.proc().pid() && alive(restarted);
      },
      30s));
  std::shared_ptr<void> stopRestarted(nullptr, [&](void*) {
    ::kill(restarted, SIGTERM);  // it stops its browser before it ends
    test::waitUntil([&] { return !alive(restarted); }, 30s);
  });
  EXPECT_TRUE(browser::waitDevtools(client.debugPort(), 30s));
  EXPECT_TRUE(test::waitUntil([&] { return !fs::exists(exe.string() + ".old"); }))
      << "the previous executable is still there";
}

}  // namespace
}  // namespace hxd
