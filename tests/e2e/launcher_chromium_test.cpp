#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "browser/chrome_args.hpp"
#include "browser/devtools_endpoint.hpp"
#include "launcher/client.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace hxd {
namespace {
using namespace std::chrono_literals;
using test::ChildProcess;
using test::TempDir;

const std::string supportDir = HXD_TEST_SUPPORT_DIR;

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool processAlive(int pid) { return ::kill(pid, 0) == 0; }

int browserPidFromArgs(const std::string& profile) {
  // The browser's main process runs the chromium executable, names our profile and has
  // no --type= (helpers such as renderers and the crash handler do).
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmd(entry.path() / "cmdline");
    std::string all((std::istreambuf_iterator<char>(cmd)), {});
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink(entry.path() / "exe", ec).filename().string();
    if (exe == "chromium" && all.find("--user-data-dir=" + profile) != std::string::npos &&
        all.find("--type=") == std::string::npos) {
      return std::stoi(name);
    }
  }
  return -1;
}

TEST(Launcher, StartsTheBrowserWithItsArgumentsAndEndsWhenItIsKilled) {
  TempDir dir;
  const std::string profile = dir / "profile dir";
  const std::string recorded = dir / "args";
  int port = *browser::freePort();
  ChildProcess client(HXD_CLIENT_BINARY,
                      {"-chrome", supportDir + "/recording-browser.sh", "-profile", profile, "-port",
                       std::to_string(port), "-url", "http://127.0.0.1:9/x"},
                      {"HXD_RECORD_ARGS=" + recorded});
  ASSERT_TRUE(client.waitForOutput("用户目录: " + profile, 20s)) << client.out() << client.err();
  EXPECT_NE(client.out().find("Halvix 桌面客户端已启动\n  版本:     0.0.61\n  浏览器:   " + supportDir +
                              "/recording-browser.sh\n  打开:     http://127.0.0.1:9/x\n  调试端口: " +
                              std::to_string(port) + "\n"),
            std::string::npos)
      << client.out();
  EXPECT_EQ(lines(recorded), browser::chromeArgs("http://127.0.0.1:9/x", profile, port));

  std::ifstream pidFile(profile + "/client.pid");
  std::string pidText((std::istreambuf_iterator<char>(pidFile)), {});
  EXPECT_EQ(pidText, std::to_string(client.pid()));
  EXPECT_EQ(std::filesystem::status(profile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  ASSERT_TRUE(browser::waitDevtools(port, 20s)) << client.err();
  // The client polls the endpoint every 150 ms; a browser gone before the client saw it
  // would be a start-up failure, not the ending under test.
  std::this_thread::sleep_for(1s);
  int browserPid = browserPidFromArgs(profile);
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
  for (const Case& c : std::vector<Case>{
           {SIGINT, ChildProcess::Output::captured},
           {SIGTERM, ChildProcess::Output::readerGone},
           {SIGHUP, ChildProcess::Output::readerGone},
       }) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) +
                 (c.output == ChildProcess::Output::readerGone ? ", no reader" : ""));
    TempDir dir;
    const std::string profile = dir / "p";
    int port = *browser::freePort();
    ChildProcess client(HXD_CLIENT_BINARY,
                        {"--chrome=" + supportDir + "/chromium-wrapper.sh", "--profile=" + profile,
                         "-port=" + std::to_string(port), "-url", "http://127.0.0.1:9/"},
                        {}, c.output);
    ASSERT_TRUE(browser::waitDevtools(port, 20s)) << client.err();
    int browserPid = browserPidFromArgs(profile);
    ASSERT_GT(browserPid, 0);
    // The banner went out before the endpoint was polled: a client that a closed output
    // ends would be gone by now.
    EXPECT_FALSE(client.waitFor(500ms)) << client.err();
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

TEST(LauncherDeathTest, ABrowserWithoutEndpointIsAFatalTimeout) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  // The death test's child runs this body again with its own temporary directory, so
  // the browser's pid goes to a name both processes know.
  const std::string pidFile = (std::filesystem::temp_directory_path() / "hxd-silent-browser.pid").string();
  std::filesystem::remove(pidFile);
  test::ScopedEnv recordPid("HXD_RECORD_PID", pidFile);
  launcher::Tuning quick;
  quick.devtoolsWait = 1500ms;
  std::vector<std::string> args{"-chrome", supportDir + "/silent-browser.sh", "-profile", dir / "p", "-url",
                                "http://127.0.0.1:9/"};
  EXPECT_EXIT(launcher::runClient(args, quick), testing::ExitedWithCode(1),
              "halvix-desktop: 连接 Chrome 调试端口失败: 超时（1.5s）: Get \"http://127.0.0.1:[0-9]+/json/version\": "
              "[^\n]*\nChrome 输出末尾:\nsilent browser: no endpoint here");
  // The browser was stopped before the client ended.
  std::ifstream in(pidFile);
  int browserPid = 0;
  in >> browserPid;
  ASSERT_GT(browserPid, 0);
  for (int i = 0; i < 50 && processAlive(browserPid); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(processAlive(browserPid));
}

TEST(Launcher, VersionTouchesNothing) {
  TempDir dir;
  ChildProcess client(HXD_CLIENT_BINARY, {"-version", "-profile", dir / "p"});
  ASSERT_EQ(client.waitFor(10s), 0);
  EXPECT_EQ(client.out(), "halvix-desktop 0.0.61\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "p"));
}

}  // namespace
}  // namespace hxd
