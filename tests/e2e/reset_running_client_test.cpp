#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "browser/chrome_args.hpp"
#include "browser/devtools_endpoint.hpp"
#include "harness/browser_processes.hpp"
#include "platform/processes.hpp"
#include "support/child_process.hpp"
#include "support/read_all.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace hxd {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::readAll;
using test::TempDir;
using test::waitUntil;

const std::string supportDir = HXD_TEST_SUPPORT_DIR;

struct ProcEntry {
  int ppid = 0;
  bool zombie = false;
};

std::optional<ProcEntry> procEntry(int pid) {
  std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  return ProcEntry{std::atoi(stat.c_str() + close + 4), stat[close + 2] == 'Z'};
}

// Alive and not merely waiting to be reaped.
bool running(int pid) {
  auto e = procEntry(pid);
  return e && !e->zombie;
}

// The live process and everything it started that is still attached to it.
std::set<int> tree(int root) {
  std::set<int> out{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      int pid = std::stoi(name);
      auto e = procEntry(pid);
      if (e && !e->zombie && out.contains(e->ppid) && out.insert(pid).second) grew = true;
    }
  }
  return out;
}

// A killed process may take a moment to finish exiting; a large browser more so.
bool allEnd(const std::set<int>& pids) {
  return waitUntil([&] { return std::ranges::none_of(pids, running); }, 5s, 20ms);
}

// A client started on a profile, with the fake browser or real Chromium under it. Its
// whole tree is ended when the test is over, whatever the reset did.
class RunningClient {
 public:
  RunningClient(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::string& program = HXD_CLIENT_BINARY)
      : process_(program, args, env) {}
  ~RunningClient() {
    for (int pid : members_) {
      if (running(pid)) (void)platform::endProcessTree(pid);
    }
  }
  int pid() const { return process_.pid(); }
  ChildProcess& process() { return process_; }
  // Takes note of the client's tree as it is now; true when it has at least `size` members.
  bool snapshot(std::size_t size) {
    members_ = tree(pid());
    return members_.size() >= size;
  }
  const std::set<int>& members() const { return members_; }

 private:
  ChildProcess process_;
  std::set<int> members_;
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string clearedText(const std::string& dir) {
  return "✓ 已清空 " + dir + "（登录态、站点数据、服务器配置），下次启动即全新状态。\n";
}

void expectEmptyPrivateDir(const fs::path& dir) {
  ASSERT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(Reset, StopsTheClientUsingTheProfileWithItsBrowserAndNoOther) {
  struct Case {
    std::vector<std::string> flags;  // "{dir}" stands for the profile directory
    bool defaultDir;                 // no flag: the profile is the one in the home directory
    bool pidFileNamesIt;             // else the scan or the profile's lock must find the client
    std::string dirName;
    std::string fileName = "";  // the client copied under this name; else the built one
  };
  const std::vector<Case> cases{
      {{"-profile", "{dir}"}, false, false, "p"},
      {{"--profile={dir}"}, false, false, "p"},
      {{"-profile={dir}"}, false, false, "p"},
      {{"--profile", "{dir}"}, false, false, "p"},
      {{}, true, false, ""},
      // The scan splits command lines at white space and cannot see this one; the
      // client's own pid file still names it.
      {{"-profile", "{dir}"}, false, true, "with space"},
      // Neither sees it: the lock it holds on its profile does.
      {{"-profile", "{dir}"}, false, false, "with space"},
      // The published download, whose process name the system cuts to "halvix-desktop-".
      {{"-profile", "{dir}"}, false, false, "p", "halvix-desktop-linux"},
      {{}, true, false, "", "halvix-desktop-linux"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string home = dir / "home";
    const std::string profile = c.defaultDir ? home + "/.halvix-desktop" : dir / c.dirName;
    const std::string other = profile + "-other";
    std::vector<std::string> flags;
    for (std::string f : c.flags) {
      if (auto at = f.find("{dir}"); at != std::string::npos) f.replace(at, 5, profile);
      flags.push_back(f);
    }
    SCOPED_TRACE(testing::PrintToString(flags) + " " + c.fileName);
    std::string program = HXD_CLIENT_BINARY;
    if (!c.fileName.empty()) {
      program = dir / c.fileName;
      fs::copy_file(HXD_CLIENT_BINARY, program);
    }
    const std::vector<std::string> client{"-chrome", supportDir + "/fake-browser.sh", "-url", "http://127.0.0.1:9/"};
    RunningClient target(concat(client, flags), {"HOME=" + home, "HXD_RECORD_PIDS=" + dir / "target.pids"}, program);
    RunningClient bystander(concat(client, {"-profile", other}),
                            {"HOME=" + home, "HXD_RECORD_PIDS=" + dir / "bystander.pids"});
    ASSERT_TRUE(
        waitUntil([&] { return fs::exists(dir / "target.pids") && fs::exists(dir / "bystander.pids"); }, 15s, 20ms))
        << target.process().err() << bystander.process().err();
    // The client itself, the browser script and the browser's helper.
    ASSERT_TRUE(target.snapshot(3));
    ASSERT_TRUE(bystander.snapshot(3));
    ASSERT_EQ(readAll(profile + "/client.pid"), std::to_string(target.pid()));
    if (!c.pidFileNamesIt) std::ofstream(profile + "/client.pid") << "not a pid";

    ChildProcess reset(HXD_CLIENT_BINARY, concat({"reset", "-y"}, flags), {"HOME=" + home});
    ASSERT_EQ(reset.waitFor(30s), 0) << reset.err();
    EXPECT_EQ(reset.out(), clearedText(profile));
    EXPECT_EQ(reset.err(), "");

    EXPECT_TRUE(target.process().waitFor(5s));
    EXPECT_TRUE(allEnd(target.members()));
    for (int pid : bystander.members()) EXPECT_TRUE(running(pid)) << pid;
    expectEmptyPrivateDir(profile);
    EXPECT_TRUE(fs::exists(other + "/client.pid"));
  }
}

TEST(Reset, StopsAClientWithRealChromiumAndClearsWhatTheBrowserWrote) {
  TempDir dir;
  const std::string profile = dir / "p";
  RunningClient client(
      {"-chrome", supportDir + "/chromium-wrapper.sh", "-profile=" + profile, "-url", "http://127.0.0.1:9/"}, {});
  ASSERT_TRUE(browser::waitDevtools(test::waitForDevtoolsPort(profile, 20s), 20s)) << client.process().err();
  ASSERT_TRUE(fs::exists(profile + "/Default"));
  // The browser starts its helpers while it comes up; the endpoint answers first.
  ASSERT_TRUE(waitUntil([&] { return client.snapshot(4); }, 10s, 20ms));
  std::ofstream(profile + "/client.pid") << "";

  ChildProcess reset(HXD_CLIENT_BINARY, {"reset", "--profile", profile, "-y"});
  ASSERT_EQ(reset.waitFor(30s), 0) << reset.err();
  EXPECT_EQ(reset.out(), clearedText(profile));
  EXPECT_TRUE(client.process().waitFor(5s));
  EXPECT_TRUE(allEnd(client.members()));
  expectEmptyPrivateDir(profile);
}

// A browser on the profile with no client over it (one left by a client of an earlier
// version that was killed): stopped before the files it holds are deleted.
TEST(Reset, EndsABrowserThatOutlivedItsClientBeforeClearing) {
  TempDir dir;
  const std::string profile = dir / "p";
  auto port = browser::freePort();
  ASSERT_TRUE(port);
  ChildProcess orphan(supportDir + "/chromium-wrapper.sh", browser::chromeArgs("about:blank", profile, *port));
  ASSERT_TRUE(browser::waitDevtools(*port, 20s));

  ChildProcess reset(HXD_CLIENT_BINARY, {"reset", "--profile", profile, "-y"});
  ASSERT_EQ(reset.waitFor(30s), 0) << reset.err();
  EXPECT_EQ(reset.out(), "发现上次遗留的 Chrome（进程 " + std::to_string(orphan.pid()) + "），已将其关闭\n" +
                             clearedText(profile));
  EXPECT_TRUE(orphan.waitFor(0ms));
  expectEmptyPrivateDir(profile);
}

}  // namespace
}  // namespace hxd
