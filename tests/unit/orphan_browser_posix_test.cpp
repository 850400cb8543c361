// Which browser a start takes for one that outlived its client, from what the profile
// holds (real directories and Chromium's lock link) and what the system says of the
// process the lock names (faked).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "orphan/orphan_browser.hpp"
#include "support/temp_dir.hpp"

namespace hxd::orphan {
namespace {
namespace fs = std::filesystem;

// The rows fill this by position, so the field order matters: {args, "/", false} is another user's
// process.
struct FakeProcess {
  std::vector<std::string> args;
  std::string cwd = "/";
  bool ours = true;  // runs as this user
};

class FakeFacts : public SystemFacts {
 public:
  // The name itself holds hyphens and a digit, so in "build-host-7-4242" the process id can only
  // be what follows the last hyphen.
  std::string host = "build-host-7";
  std::map<int, FakeProcess> processes;
  std::map<int, std::string> answering;  // DevTools port -> the address its browser gives

  std::string hostName() override { return host; }
  bool alive(int pid) override { return processes.contains(pid); }
  util::Result<std::vector<std::string>> argumentsOf(int pid) override {
    // The check must come before the lookup: operator[] on the map would insert an empty process,
    // and alive() would report that id as running from then on.
    if (!alive(pid)) return util::fail("gone");
    return processes[pid].args;
  }
  util::Result<std::string> workingDirectoryOf(int pid) override {
    if (!alive(pid)) return util::fail("gone");
    return processes[pid].cwd;
  }
  bool runsAsThisUser(int pid) override { return alive(pid) && processes[pid].ours; }
  util::Result<std::string> devtoolsAddress(int port) override {
    // Checked first for the same reason: a lookup would add the port and make it answer with an
    // empty address.
    if (!answering.contains(port)) return util::fail("Connection refused");
    return answering[port];
  }
};

TEST(OrphanBrowser, OnlyALiveBrowserOfThisProfileAndMachineWithoutAClientIsStopped) {
  test::TempDir dir;
  const std::string profile = dir / "profile";
  const std::string other = dir / "other";
  fs::create_directories(profile);
  fs::create_directories(other);
  const std::string address = "ws://127.0.0.1:9333/devtools/browser/0b5e7a1e";
  // Extra arguments go after --user-data-dir, so a second --user-data-dir among them is the last
  // one named. Passing {} for them leaves out the debugging port altogether.
  auto browser = [](std::string dataDir, std::vector<std::string> more = {"--remote-debugging-port=9333"}) {
    std::vector<std::string> args{"/usr/lib/chromium/chromium", "--app=http://127.0.0.1:8081/",
                                  "--user-data-dir=" + dataDir};
    args.insert(args.end(), more.begin(), more.end());
    return FakeProcess{args};
  };
  struct Case {
    std::string label;
    std::optional<std::string> lock;  // SingletonLock's target; nullopt: no lock
    std::map<int, FakeProcess> processes;
    bool clientHolds = false;
    std::string recorded;  // the DevTools address a killed client recorded
    std::map<int, std::string> answering;
    std::string activePort;  // DevToolsActivePort's content, when written
    Verdict verdict;
    // Compared for stopFirst rows alone. A browser found through the lock has a pid and no
    // address; one found through the record has pid 0 and its address.
    Orphan orphan{};
  };
  // The order of precedence shows in the rows. A client holding the profile leads to handOver
  // although the lock and the recorded address both point to a live browser. Without lock or
  // record the verdict is start even with a matching process running, so processes are not
  // searched for. A relative "profile" is joined to the process's working directory, giving the
  // same directory as the absolute path. With --remote-debugging-port=0 the port is the first line
  // of DevToolsActivePort, 41234; with no such argument that file is ignored and the port is 0.
  const std::vector<Case> cases{
      {"its lock names a live browser started on it", "build-host-7-4242", {{4242, browser(profile)}}, false, "", {},
       "", Verdict::stopFirst, {4242, 9333}},
      {"the browser is gone", "build-host-7-4242", {}, false, "", {}, "", Verdict::start},
      {"the id went to a browser on another profile", "build-host-7-4242", {{4242, browser(other)}}, false, "", {},
       "", Verdict::start},
      {"the id went to another program", "build-host-7-4242", {{4242, FakeProcess{{"/usr/bin/vim", "notes"}}}},
       false, "", {}, "", Verdict::start},
      {"a client holds the profile", "build-host-7-4242", {{4242, browser(profile)}}, true, address,
       {{9333, address}}, "", Verdict::handOver},
      {"no lock", std::nullopt, {{4242, browser(profile)}}, false, "", {}, "", Verdict::start},
      {"the lock of another machine", "laptop-4242", {{4242, browser(profile)}}, false, "", {}, "", Verdict::start},
      {"a lock that names no process", "build-host-7-", {{4242, browser(profile)}}, false, "", {}, "",
       Verdict::start},
      {"another user's browser", "build-host-7-4242", {{4242, {browser(profile).args, "/", false}}}, false, "", {},
       "", Verdict::start},
      {"a helper of a browser", "build-host-7-4242", {{4242, browser(profile, {"--type=renderer"})}}, false, "", {},
       "", Verdict::start},
      {"the last profile named counts", "build-host-7-4242",
       {{4242, browser(profile, {"--user-data-dir=" + other})}}, false, "", {}, "", Verdict::start},
      {"a relative profile, read where the browser runs", "build-host-7-4242", {{4242, {browser("profile").args,
       dir.path().string()}}}, false, "", {}, "", Verdict::stopFirst, {4242, 9333}},
      {"the profile spelled otherwise", "build-host-7-4242", {{4242, browser(profile + "/./")}}, false, "", {}, "",
       Verdict::stopFirst, {4242, 9333}},
      {"told port 0, it names the one it took", "build-host-7-4242",
       {{4242, browser(profile, {"--remote-debugging-port=0"})}}, false, "", {}, "41234\n/devtools/browser/x\n",
       Verdict::stopFirst, {4242, 41234}},
      // The file is an earlier run's: this browser has no DevTools endpoint.
      {"no DevTools port", "build-host-7-4242", {{4242, browser(profile, {})}}, false, "", {},
       "41234\n/devtools/browser/x\n", Verdict::stopFirst, {4242, 0}},
      // Where no lock says which process it is (Windows), the client's record does.
      {"the recorded browser still answers", std::nullopt, {}, false, address, {{9333, address}}, "",
       Verdict::stopFirst, {0, 9333, address}},
      {"another browser answers on the recorded port", std::nullopt, {}, false, address,
       {{9333, "ws://127.0.0.1:9333/devtools/browser/5ec0d"}}, "", Verdict::start},
      {"nothing answers on the recorded port", std::nullopt, {}, false, address, {}, "", Verdict::start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ec;
    // The rows share one profile directory, so what the previous row left must go first;
    // create_symlink would throw on an existing link. The error code keeps an absent file from
    // throwing, and remove takes away the link itself, not its target.
    fs::remove(fs::path(profile) / "SingletonLock", ec);
    fs::remove(fs::path(profile) / "DevToolsActivePort", ec);
    // The target is plain text such as "build-host-7-4242", not an existing file. The link
    // dangles, so it has to be read as a link; a check that follows it would find nothing.
    if (c.lock) fs::create_symlink(*c.lock, fs::path(profile) / "SingletonLock");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before inspect reads it.
    if (!c.activePort.empty()) std::ofstream(fs::path(profile) / "DevToolsActivePort") << c.activePort;
    FakeFacts facts;
    facts.processes = c.processes;
    facts.answering = c.answering;

    const Finding found = inspect(profile, c.clientHolds, c.recorded, facts);
    EXPECT_EQ(found.verdict, c.verdict);
    if (c.verdict == Verdict::stopFirst) {
      EXPECT_EQ(found.orphan.pid, c.orphan.pid);
      EXPECT_EQ(found.orphan.port, c.orphan.port);
      EXPECT_EQ(found.orphan.address, c.orphan.address);
    }
  }
}

}  // namespace
}  // namespace hxd::orphan
