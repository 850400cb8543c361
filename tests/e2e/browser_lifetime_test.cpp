// The browser never outlives its client, and a browser left running on a profile
// without a client (by a client of an earlier version, or started by hand) does not keep
// the next start from opening its window: real client binary, real Chromium.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "browser/chrome_args.hpp"
#include "browser/devtools_endpoint.hpp"
#include "harness/browser_processes.hpp"
#include "harness/browser_under_test.hpp"
#include "harness/client_under_test.hpp"
#include "harness/test_desktop.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace hxd {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;
using test::ChildProcess;
using test::Client;
using test::TempDir;
using test::TestDesktop;

std::string listed(const std::vector<int>& pids) {
  std::string out;
  for (int pid : pids) out += std::to_string(pid) + " ";
  return out;
}

TEST(BrowserLifetime, AClientKilledOutrightTakesItsWholeBrowserAlong) {
  TestDesktop desktop;
  TempDir dir;
  const std::string profile = dir / "profile";
  Client client(desktop.origin + "/", profile);
  client.appWindow();
  const int browser = test::browserMainProcess(profile);
  ASSERT_GT(browser, 0);
  // The client started it in a group of its own, where its helpers run too.
  ASSERT_GT(test::processGroup(browser).size(), 1u) << listed(test::processGroup(browser));

  const auto killed = clock::now();
  client.proc().signal(SIGKILL);
  ASSERT_TRUE(client.proc().waitFor(5s));
  const bool gone = test::waitUntil(
      [&] { return test::processGroup(browser).empty() && test::browserProcesses(profile).empty(); },
      std::chrono::duration_cast<std::chrono::milliseconds>(killed + 2s - clock::now()), 20ms);
  EXPECT_TRUE(gone) << "left after 2 s: " << listed(test::processGroup(browser))
                    << listed(test::browserProcesses(profile));
  if (!gone) test::killBrowser(profile);
}

TEST(BrowserLifetime, AStartEndsTheBrowserThatNoClientSupervisesOnItsProfileAndStartsItsOwn) {
  TestDesktop desktop;
  struct Case {
    std::string name;
    bool devtools;  // without a DevTools port it can only be asked to end by its process
  };
  for (const Case& c : {Case{"closed over its DevTools port", true}, Case{"ended by its process", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string profile = dir / "profile";
    auto port = browser::freePort();
    ASSERT_TRUE(port);
    std::vector<std::string> args = browser::chromeArgs(desktop.origin + "/", profile, *port);
    if (!c.devtools) {
      std::erase_if(args, [](const std::string& a) { return a.starts_with("--remote-debugging-"); });
    }
    // As a client that was killed leaves it: its own process, on the profile, the
    // client's arguments, nobody watching.
    ChildProcess orphan(test::chromiumWrapper(), args);
    ASSERT_TRUE(test::waitUntil(
        [&] {
          std::error_code ec;
          return fs::read_symlink(fs::path(profile) / "SingletonLock", ec).string().ends_with(
              "-" + std::to_string(orphan.pid()));
        },
        20s, 20ms));
    if (c.devtools) test::waitForDevtoolsPort(profile, 20s, 0);

    const auto started = clock::now();
    Client client(desktop.origin + "/", profile);
    EXPECT_LT(clock::now() - started, 8s);
    const std::string out = client.proc().out();
    EXPECT_NE(out.find("发现上次遗留的 Chrome（进程 " + std::to_string(orphan.pid()) + "），已将其关闭\n"),
              std::string::npos)
        << out << client.proc().err();
    EXPECT_LT(out.find("发现上次遗留的"), out.find("Halvix 桌面客户端已启动")) << out;
    EXPECT_TRUE(orphan.waitFor(0ms)) << "the orphan still runs";

    // The client's own browser, which it supervises.
    const int mine = test::browserMainProcess(profile);
    EXPECT_NE(mine, orphan.pid());
    EXPECT_EQ(test::announcedDevtoolsPort(profile, client.proc().pid()), client.debugPort());
    EXPECT_EQ(client.appWindow().url, desktop.origin + "/");
    EXPECT_EQ(client.proc().err(), "");
  }
}

}  // namespace
}  // namespace hxd
