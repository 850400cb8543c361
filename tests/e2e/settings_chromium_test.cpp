// The settings page in the client's own window with real Chromium: the pick page at
// start, connecting with a real click, the fallback to the page when the server cannot
// be opened, the page framed by a host window, and the version box following the
// updater against a loopback download tree. A second DevTools connection drives the
// browser like a user and takes screenshots into the build tree's artifacts folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <filesystem>
#include <optional>

#include "browser/devtools_endpoint.hpp"
#include "harness/browser_processes.hpp"
#include "harness/client_under_test.hpp"
#include "harness/test_desktop.hpp"
#include "settings/desktop_config.hpp"
#include "support/loopback_http_server.hpp"
#include "support/read_all.hpp"
#include "support/refusing_port.hpp"
#include "support/release_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/versions.hpp"
#include "support/wait_until.hpp"

namespace hxd {
namespace {
namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Client;
using test::jsString;
using test::ReleaseTree;

const std::string built = test::builtVersion();
const std::string newer = test::newerVersion();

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

// The client checks the test's own tree for releases, told through its environment.
std::vector<std::string> updateFrom(const ReleaseTree& tree) { return {"HALVIX_DESKTOP_UPDATE_URL=" + tree.base()}; }

// The window's document has loaded and `expression` holds in it.
std::string loaded(const std::string& expression) {
  return "document.readyState === 'complete' && !!(" + expression + ")";
}

// The test's own download tree, so no check leaves the machine.
class SettingsChromium : public ::testing::Test {
 protected:
  SettingsChromium() { tree.list({built}); }
  ReleaseTree tree;
};

TEST_F(SettingsChromium, PickPageConnectsWithARealClick) {
  Desktop desktop;
  Client client(test::ClientOptions{.env = updateFrom(tree)});
  test::Page app = client.app();
  const std::string pick = client.settingsAddress() + "/?pick=1";
  ASSERT_TRUE(app.waitTrue(loaded("location.href === " + jsString(pick)))) << app.text("location.href");
  EXPECT_NE(client.proc().out().find("  设置页:   " + client.settingsAddress() + "（"), std::string::npos);
  ASSERT_TRUE(app.waitTrue(loaded("document.querySelector('#ver .mini')"))) << app.text("ver.textContent");
  EXPECT_EQ(app.text("document.title"), "Halvix · 选择服务器");
  EXPECT_EQ(app.text("document.querySelector('h1').textContent"), "选择服务器");
  EXPECT_EQ(app.text("document.activeElement.id"), "u");
  EXPECT_EQ(app.text("[cur.textContent, cur.hidden, curLbl.hidden, rec.hidden, recLbl.hidden].join()"),
            "http://127.0.0.1:8081,false,false,true,true");
  EXPECT_EQ(app.text("u.placeholder"), "http://127.0.0.1:8081");
  EXPECT_EQ(app.text("ver.textContent"), built + "（已是最新 " + built + "）检查更新");
  app.screenshot("pick-page.png");

  // An empty address is refused on the page itself.
  app.click("#go");
  EXPECT_TRUE(app.waitTrue(loaded("err.textContent === '请输入服务器地址'")));

  const std::string typed = desktop.origin.substr(std::string("http://").size());
  app.click("#u");
  app.type(typed);
  EXPECT_EQ(app.text("u.value"), typed);
  app.click("#go");
  ASSERT_TRUE(app.waitTrue(
      loaded("location.href === " + jsString(desktop.origin + "/") + " && document.title === 'Test Desktop'")))
      << app.text("location.href");
  EXPECT_EQ(settings::loadDesktopConfig(client.profile() + "/config.json"),
            (settings::desktopConfig{desktop.origin, {desktop.origin}}));

  // Back on the page, the new address is the current one and a recent pill.
  app.eval("location.href = " + jsString(client.settingsAddress() + "/"));
  ASSERT_TRUE(app.waitTrue(loaded("document.querySelector('.pill')")));
  EXPECT_EQ(app.text("document.title"), "Halvix · 服务器设置");
  EXPECT_EQ(app.text("cur.textContent"), desktop.origin);
  EXPECT_EQ(app.text("[...document.querySelectorAll('.pill')].map(p => p.className + '|' + p.textContent).join()"),
            "pill on|" + desktop.origin);
  app.screenshot("settings-page.png");
}

TEST_F(SettingsChromium, UnreachableServerLandsOnThePageWithTheWarning) {
  test::RefusingPort server;
  const std::string closed = server.origin();
  Client client(test::ClientOptions{.url = closed, .env = updateFrom(tree)});
  test::Page app = client.app();
  ASSERT_TRUE(app.waitTrue(loaded("location.href.startsWith(" + jsString(client.settingsAddress() + "/?unreachable=") +
                                  ") && document.querySelector('.warn')")))
      << app.text("location.href") << client.proc().out();
  EXPECT_NE(client.proc().out().find("服务器地址打不开（" + closed + "），转入设置页\n"), std::string::npos);
  EXPECT_EQ(app.text("document.querySelector('.warn').textContent"),
            "⚠ 无法打开 " + closed + "——请检查地址与网络，或改连其它服务器。");
  EXPECT_EQ(app.text("document.querySelector('.warn code').textContent"), closed);
  EXPECT_EQ(app.text("document.title"), "Halvix · 服务器设置");
  app.screenshot("unreachable-page.png");

  // The user recovers by connecting to a server that answers. The server the client
  // started on may have run a page of its own: the change is confirmed once.
  Desktop desktop;
  app.watchDialogs();
  app.click("#u");
  app.type(desktop.origin);
  app.click("#go");
  auto question = app.answerDialog(true);
  ASSERT_TRUE(question) << "no question was asked";
  EXPECT_NE(question->find(desktop.origin), std::string::npos) << *question;
  ASSERT_TRUE(app.waitTrue(
      loaded("location.href === " + jsString(desktop.origin + "/") + " && document.title === 'Test Desktop'")))
      << app.text("location.href");
  EXPECT_EQ(settings::loadDesktopConfig(client.profile() + "/config.json").URL, desktop.origin);
}

TEST_F(SettingsChromium, FramedPageTakesItsHostsLookAndLeavesTheFocus) {
  Client client(test::ClientOptions{.env = updateFrom(tree)});
  test::Page app = client.app();
  ASSERT_TRUE(app.waitTrue(loaded("location.href.endsWith('/?pick=1')")));
  const std::string frame =
      "(src) => new Promise((done) => { const f = document.createElement('iframe');"
      " f.src = src; f.style.cssText = 'width:440px;height:420px;border:1px solid #888';"
      " f.onload = () => done(f.contentDocument.documentElement.className + '|' +"
      " f.contentDocument.activeElement.tagName); document.body.appendChild(f); })";
  const std::string page = jsString(client.settingsAddress() + "/");
  EXPECT_EQ(app.text("(" + frame + ")(" + page + ")"), "embed|BODY");
  app.eval("document.documentElement.classList.add('dark')");
  EXPECT_EQ(app.text("(" + frame + ")(" + page + ")"), "embed dark|BODY");
  // The host keeps the keyboard.
  EXPECT_EQ(app.text("document.activeElement.tagName + '#' + document.activeElement.id"), "INPUT#u");
  EXPECT_EQ(app.text("getComputedStyle(document.querySelector('iframe').contentDocument.querySelector('h1'))"
                     ".display"),
            "none");
  app.screenshot("embedded-pages.png");
}

TEST_F(SettingsChromium, VersionBoxFollowsTheUpdater) {
  // The updater refuses to replace an executable inside a build tree.
  test::TempDir installed;
  fs::copy_file(HXD_CLIENT_BINARY, installed / "halvix-desktop");
  const auto started = std::chrono::steady_clock::now();
  Client client(test::ClientOptions{.env = updateFrom(tree), .program = installed / "halvix-desktop"});
  test::Page app = client.app();
  ASSERT_TRUE(app.waitTrue(loaded("ver.textContent.includes('（已是最新 " + built + "）')")))
      << app.text("ver.textContent");
  EXPECT_EQ(app.text("document.querySelector('#ver .ok').textContent"), "（已是最新 " + built + "）");
  // The client checks on its own two seconds after it starts; that check would clear the
  // failure shown at the end if it came later. The page's first look checks too, but only
  // while nothing has been checked: a listing asked for two seconds after the start or
  // later is the client's own.
  ASSERT_TRUE(test::waitUntil([&] {
    auto last = tree.lastHitAt(ReleaseTree::listingPath());
    return last && *last >= started + 2s;
  }));

  tree.list({built, newer});
  app.click("#ver .mini");  // 检查更新
  ASSERT_TRUE(app.waitTrue(loaded("ver.textContent === '" + built + "→ 最新 " + newer + "立即更新'")))
      << app.text("ver.textContent");

  // The download stops half-way until the test lets it end; a checksum that matches
  // nothing keeps the client's own binary from ever being replaced.
  util::Signal release;
  tree.route(ReleaseTree::checksumPath(newer), test::serve(200, std::string(64, '0')));
  tree.route(ReleaseTree::executablePath(newer), [&](test::ScriptedHttpServer::Exchange& ex) {
    ex.writeHead(200, 1000);
    ex.write(std::string(500, 'x'));
    release.waitFor(30s);
  });
  app.click("#ver .mini");  // 立即更新
  ASSERT_TRUE(app.waitTrue(loaded("document.querySelector('#ver .bar > div')")))
      << app.text("ver.textContent") << client.proc().err();
  EXPECT_EQ(app.text("ver.textContent"), built + "正在下载 " + newer + " …50%");
  EXPECT_EQ(app.text("document.querySelector('#ver .bar > div').style.width"), "50%");
  app.screenshot("update-progress.png");
  // Still polling: the box is rebuilt every 500 ms.
  app.eval("document.querySelector('#ver .bar').id = 'seen'");
  EXPECT_TRUE(app.waitTrue(loaded("document.querySelector('#ver .bar') && !document.getElementById('seen')"), 5s));

  release.fire();
  ASSERT_TRUE(app.waitTrue(loaded("document.querySelector('#ver .verr')")))
      << app.text("ver.textContent") << app.text("fetch('/api/version').then(r => r.text())") << client.proc().err();
  EXPECT_TRUE(app.text("ver.textContent").starts_with(built + "→ 最新 " + newer + "立即更新"))
      << app.text("ver.textContent");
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
  Client client(test::ClientOptions{.env = updateFrom(tree), .program = exe.string()});
  test::Page app = client.app();
  ASSERT_TRUE(app.waitTrue(loaded("ver.textContent.includes('（已是最新 " + built + "）')")))
      << app.text("ver.textContent");

  tree.list({built, newer});
  tree.publish(newer, "never fetched");
  app.click("#ver .mini");  // 检查更新
  ASSERT_TRUE(app.waitTrue(loaded("ver.textContent === '" + built + "→ 最新 " + newer + "立即更新'")))
      << app.text("ver.textContent");
  app.click("#ver .mini");  // 立即更新
  ASSERT_TRUE(app.waitTrue(loaded("document.querySelector('#ver .verr')"))) << app.text("ver.textContent");
  EXPECT_EQ(app.text("ver.textContent"),
            built + "→ 最新 " + newer + "立即更新此安装由系统软件包管理，请用软件包管理器更新");
  app.screenshot("update-package-managed.png");
  EXPECT_EQ(tree.hits(ReleaseTree::executablePath(newer)), 0);
  EXPECT_EQ(tree.hits(ReleaseTree::checksumPath(newer)), 0);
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
  const std::string published = test::readAll(HXD_CLIENT_BINARY) + "\npublished as " + newer + "\n";
  Client client(test::ClientOptions{.env = updateFrom(tree), .program = exe.string()});
  test::Page app = client.app();
  ASSERT_TRUE(app.waitTrue(loaded("ver.textContent.includes('（已是最新 " + built + "）')")))
      << app.text("ver.textContent");

  tree.list({built, newer});
  tree.publish(newer, published);
  app.click("#ver .mini");  // 检查更新
  ASSERT_TRUE(app.waitTrue(loaded("ver.textContent === '" + built + "→ 最新 " + newer + "立即更新'")))
      << app.text("ver.textContent");
  app.click("#ver .mini");  // 立即更新

  auto status = client.proc().waitFor(60s);
  ASSERT_TRUE(status) << client.proc().out() << client.proc().err();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(client.proc().out().find("自动更新完成，重启客户端…\n"), std::string::npos) << client.proc().out();
  EXPECT_TRUE(test::readAll(exe) == published) << "the installed executable is not the published one";

  // The restarted client: a process of its own, with a browser of its own.
  int restarted = 0;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        restarted = std::atoi(test::readAll(fs::path(client.profile()) / "client.pid").c_str());
        return restarted > 0 && restarted != client.proc().pid() && alive(restarted);
      },
      30s));
  std::shared_ptr<void> stopRestarted(nullptr, [&](void*) {
    ::kill(restarted, SIGTERM);  // it stops its browser before it ends
    test::waitUntil([&] { return !alive(restarted); }, 30s);
  });
  EXPECT_TRUE(browser::waitDevtools(test::waitForDevtoolsPort(client.profile(), 30s, restarted), 30s));
  EXPECT_TRUE(test::waitUntil([&] { return !fs::exists(exe.string() + ".old"); }))
      << "the previous executable is still there";
}

}  // namespace
}  // namespace hxd
