#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>

#include "browser/chrome_args.hpp"
#include "harness/browser_processes.hpp"
#include "harness/devtools_driver.hpp"
#include "harness/devtools_recorder.hpp"
#include "harness/test_desktop.hpp"
#include "support/child_process.hpp"
#include "support/read_all.hpp"
#include "support/refusing_port.hpp"
#include "support/temp_dir.hpp"
#include "support/versions.hpp"
#include "support/wait_until.hpp"

namespace hxd {
namespace {
using namespace std::chrono_literals;
using test::ChildProcess;
using test::TempDir;

const std::string supportDir = HXD_TEST_SUPPORT_DIR;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

bool processAlive(int pid) { return ::kill(pid, 0) == 0; }

// The client has its browser's DevTools connection and supervises the window once the
// window, opened on a server that refuses, has been sent on to the settings page. The
// window's address then, or "(timed out) " and its last one.
std::string waitUntilSentToSettings(const std::string& profile) {
  test::DevtoolsDriver browser(test::waitForDevtoolsPort(profile, 20s));
  test::Page app = browser.attach(browser.appWindow().id);
  return app.waitForHref([](const std::string& h) { return h.find("/?unreachable=") != std::string::npos; });
}

TEST(Launcher, StartsTheBrowserWithItsArgumentsAndEndsWhenItIsKilled) {
  TempDir dir;
  test::RefusingPort server;
  const std::string url = server.origin() + "/x";
  const std::string profile = dir / "profile dir";
  const std::string recorded = dir / "args";
  ChildProcess client(HXD_CLIENT_BINARY,
                      {"-chrome", supportDir + "/recording-browser.sh", "-profile", profile, "-url", url},
                      {"HXD_RECORD_ARGS=" + recorded});
  ASSERT_TRUE(client.waitForOutput("用户目录: " + profile + "\n", 20s)) << client.out() << client.err();
  // The port is the client's own choice.
  const int port = std::stoi(test::lineAfter(client.out(), "  调试端口: "));
  EXPECT_GT(port, 0);
  EXPECT_NE(
      client.out().find("Halvix 桌面客户端已启动\n  版本:     " + test::builtVersion() + "\n  浏览器:   " + supportDir +
                        "/recording-browser.sh\n  打开:     " + url + "\n  调试端口: " + std::to_string(port) + "\n"),
      std::string::npos)
      << client.out();
  ASSERT_TRUE(test::waitUntil([&] { return test::readAll(recorded).ends_with("\n"); }, 20s));
  EXPECT_EQ(lines(test::readAll(recorded)), browser::chromeArgs(url, profile, port));

  EXPECT_EQ(test::readAll(profile + "/client.pid"), std::to_string(client.pid()));
  EXPECT_EQ(std::filesystem::status(profile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // A browser gone before the client connected would be a start-up failure, not the
  // ending under test.
  ASSERT_FALSE(waitUntilSentToSettings(profile).starts_with("(timed out)")) << client.err();
  const int browserPid = test::browserMainProcess(profile);
  ASSERT_GT(browserPid, 0);
  ::kill(browserPid, SIGKILL);
  auto status = client.waitFor(20s);
  ASSERT_TRUE(status) << client.out();
  EXPECT_EQ(*status, 0);
  // The browser's end and the loss of its DevTools connection arrive together; either
  // ending may be the one the client takes.
  const std::string out = client.out();
  EXPECT_TRUE(out.find("桌面客户端已退出。\n") != std::string::npos ||
              out.find("CDP 连接断开，桌面客户端退出。\n") != std::string::npos)
      << out;
}

// Each request to end stops the browser and waits for it, even when the client's output
// leads nowhere: a pipe whose reader has gone (`| head -1`), a terminal that hung up.
TEST(Launcher, EndRequestsStopTheBrowserBeforeExitingWhateverBecameOfTheOutput) {
  struct Case {
    int signal;
    ChildProcess::Output output;
  };
  test::RefusingPort server;
  for (const Case& c : std::vector<Case>{
           {SIGINT, ChildProcess::Output::captured},
           {SIGTERM, ChildProcess::Output::readerGone},
           {SIGHUP, ChildProcess::Output::readerGone},
       }) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) +
                 (c.output == ChildProcess::Output::readerGone ? ", no reader" : ""));
    TempDir dir;
    const std::string profile = dir / "p";
    ChildProcess client(
        HXD_CLIENT_BINARY,
        {"--chrome=" + supportDir + "/chromium-wrapper.sh", "--profile=" + profile, "-url", server.origin() + "/"}, {},
        c.output);
    // By then the client has written twice (its banner, and that it sends the window
    // to the settings page): a client that a closed output ends would be gone.
    ASSERT_FALSE(waitUntilSentToSettings(profile).starts_with("(timed out)")) << client.err();
    const int browserPid = test::browserMainProcess(profile);
    ASSERT_GT(browserPid, 0);
    client.signal(c.signal);
    auto status = client.waitFor(20s);
    ASSERT_TRUE(status) << client.err();
    EXPECT_EQ(*status, 0) << client.err();
    if (c.output == ChildProcess::Output::captured) {
      EXPECT_NE(client.out().find("收到退出信号，关闭 Chrome…\n"), std::string::npos) << client.out();
    }
    EXPECT_FALSE(processAlive(browserPid));
  }
}

TEST(Launcher, ABrowserWithoutEndpointIsAFatalTimeout) {
  TempDir dir;
  const std::string pidFile = dir / "browser.pid";
  ChildProcess client(HXD_CLIENT_BINARY,
                      {"-chrome", supportDir + "/silent-browser.sh", "-profile", dir / "p", "-url", "http://127.0.0.1:9/"},
                      {"HXD_RECORD_PID=" + pidFile});
  // The client waits 20 s for the endpoint.
  auto status = client.waitFor(60s);
  ASSERT_TRUE(status) << client.err();
  EXPECT_EQ(*status, 1);
  EXPECT_THAT(client.err(), testing::ContainsRegex(
                                "halvix-desktop: 连接 Chrome 调试端口失败: 超时（20s）: Get "
                                "\"http://127.0.0.1:[0-9]+/json/version\": [^\n]*\nChrome 输出末尾:\n"
                                "silent browser: no endpoint here"));
  // The browser was stopped before the client ended.
  const int browserPid = std::atoi(test::readAll(pidFile).c_str());
  ASSERT_GT(browserPid, 0);
  EXPECT_TRUE(test::waitUntil([&] { return !processAlive(browserPid); }, 5s, 20ms));
}

// Without its watcher nothing guards the pages: a browser that refuses what the watcher
// needs ends the run with an error, and the browser with it.
TEST(Launcher, AWatcherThatCannotSuperviseEndsTheRunAndTheBrowser) {
  TempDir dir;
  const std::string profile = dir / "p";
  test::DevtoolsRecorder recorder(profile);
  recorder.refuse("Target.setAutoAttach");
  test::TestDesktop desktop;
  ChildProcess client(HXD_CLIENT_BINARY, {"-chrome", test::DevtoolsRecorder::browserWrapper(), "-profile", profile,
                                          "-port", std::to_string(recorder.port()), "-url", desktop.origin + "/"});
  ASSERT_TRUE(test::waitUntil([&] { return test::browserMainProcess(profile) > 0; }, 20s)) << client.err();
  const int browserPid = test::browserMainProcess(profile);
  auto status = client.waitFor(30s);
  ASSERT_TRUE(status) << client.err();
  EXPECT_EQ(*status, 1);
  EXPECT_THAT(client.err(), testing::ContainsRegex("页面监管失效（CDP 自动附身失败: cdp 错误 -32601: [^\n]*），"
                                                   "为安全起见关闭 Chrome 并退出。\n"));
  EXPECT_TRUE(test::waitUntil([&] { return !processAlive(browserPid); }, 5s, 20ms));
}

TEST(Launcher, VersionTouchesNothing) {
  TempDir dir;
  ChildProcess client(HXD_CLIENT_BINARY, {"-version", "-profile", dir / "p"});
  ASSERT_EQ(client.waitFor(10s), 0);
  EXPECT_EQ(client.out(), "halvix-desktop " + test::builtVersion() + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "p"));
}

}  // namespace
}  // namespace hxd
