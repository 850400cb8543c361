// The POSIX forms of running a helper command and of finding and ending processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/exec_output.hpp"
#include "platform/process.hpp"
#include "platform/processes.hpp"
#include "platform/system.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace hxd::platform {
namespace {
using namespace std::chrono_literals;

TEST(ExecOutput, ArgumentsReachTheProgramAsWrittenAndNoShellSeesThem) {
  test::TempDir dir;
  const std::string planted = dir / "planted";
  auto r = execOutput("printf", {"%s|", "a b", "$(touch " + planted + ")", "; touch " + planted, "*", "`id`"});
  ASSERT_TRUE(r.status) << r.status.error().text;
  EXPECT_EQ(r.out, "a b|$(touch " + planted + ")|; touch " + planted + "|*|`id`|");
  EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST(ExecOutput, FailuresKeepTheOutputAndSayWhy) {
  auto failed = execOutput("/bin/sh", {"-c", "echo partial; echo noise >&2; exit 3"});
  EXPECT_EQ(failed.out, "partial\n");
  ASSERT_FALSE(failed.status);
  EXPECT_EQ(failed.status.error().text, "exit status 3");

  auto missing = execOutput("hxd-no-such-tool", {});
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error().text, "exec: \"hxd-no-such-tool\": executable file not found in $PATH");

  auto start = std::chrono::steady_clock::now();
  auto slow = execOutput("/bin/sh", {"-c", "echo early; exec sleep 30"}, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(slow.out, "early\n");
  ASSERT_FALSE(slow.status);
  EXPECT_EQ(slow.status.error().text, "/bin/sh: no answer within 300ms");

  // Output closed early does not let a command outlive its limit either.
  start = std::chrono::steady_clock::now();
  auto closed = execOutput("/bin/sh", {"-c", "exec >&-; exec sleep 30"}, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(closed.status);
}

// A descriptor this process opened without close-on-exec, as Asio opens its sockets.
TEST(ChildProcesses, InheritOnlyTheirThreeStandardStreams) {
  test::TempDir dir;
  int leaky = ::open((dir / "open-file").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(leaky, 3);
  const std::string listFds = "cd /proc/self/fd && ls";  // the shell's own descriptors
  auto listed = execOutput("/bin/sh", {"-c", listFds});
  EXPECT_EQ(listed.out, "0\n1\n2\n");

  // A child that ends with this process is started another way; it inherits as little.
  for (bool tied : {false, true}) {
    SCOPED_TRACE(tied ? "ends with this process" : "outlives this process");
    std::string err;
    std::mutex mu;
    auto started = startProcess({"/bin/sh",
                                 {"-c", "exec 1>&2; " + listFds},
                                 [&](std::string_view b) {
                                   std::lock_guard lock(mu);
                                   err.append(b);
                                 },
                                 tied});
    ASSERT_TRUE(started) << started.error().text;
    ASSERT_TRUE((*started)->wait());
    EXPECT_TRUE(test::waitUntil(
        [&] {
          std::lock_guard lock(mu);
          return err == "0\n1\n2\n";
        },
        5s, 20ms))
        << err;
  }
  ::close(leaky);
}

// Linux sends the parent-death signal when the thread that started the child ends,
// which in the client is the entry thread, at the process's end. A thread of the test
// ending stands in for it here.
TEST(ChildProcesses, OneTiedToThisProcessIsAskedToEndWhenItsStarterGoesAndTheRestAreNot) {
  test::TempDir dir;
  for (bool tied : {true, false}) {
    SCOPED_TRACE(tied ? "tied" : "not tied");
    const std::string told = dir / (tied ? "tied" : "free");
    const std::string ready = told + ".ready";
    // The trap runs between two short sleeps: the shell waits for its foreground child.
    const std::string script =
        "trap 'echo TERM > " + told + "; exit 0' TERM; : > " + ready + "; while :; do sleep 0.05; done";
    util::Result<std::shared_ptr<Process>> started = util::fail("not started");
    std::thread([&] {
      started = startProcess({"/bin/sh", {"-c", script}, nullptr, tied});
      // The starter goes once the child listens for the request.
      test::waitUntil([&] { return std::filesystem::exists(ready); }, 5s, 5ms);
    }).join();
    ASSERT_TRUE(started) << started.error().text;
    if (tied) {
      EXPECT_TRUE((*started)->wait()) << "ended by its own trap";
      EXPECT_TRUE(test::waitUntil([&] { return std::filesystem::exists(told); }, 5s, 20ms));
    } else {
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(processName((*started)->pid()));
      EXPECT_FALSE(std::filesystem::exists(told));
      (*started)->kill();
      (void)(*started)->wait();
    }
  }
}

TEST(ChildProcesses, AProgramThatCannotRunIsAnErrorHoweverItIsStarted) {
  test::TempDir dir;
  const std::string notExecutable = dir / "script";
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  for (bool tied : {false, true}) {
    SCOPED_TRACE(tied ? "tied" : "not tied");
    auto missing = startProcess({"/no/such/browser", {}, nullptr, tied});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "fork/exec /no/such/browser: No such file or directory");
    auto refused = startProcess({notExecutable, {}, nullptr, tied});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "fork/exec " + notExecutable + ": Permission denied");
  }
}

TEST(ProcessList, NamesAndCommandLinesOfLiveProcessesOnly) {
  // The shell stays (the script does not end in its last command) with its arguments.
  auto sleeper = startProcess({"/bin/sh", {"-c", "sleep 30; exit 0", "with  two blanks"}, nullptr});
  ASSERT_TRUE(sleeper);
  const int pid = (*sleeper)->pid();
  // Right after exec the system may still show the old name and arguments.
  EXPECT_TRUE(test::waitUntil([&] { return processName(pid) == "sh"; }, 5s, 20ms));
  EXPECT_TRUE(test::waitUntil(
      [&] {
        auto line = commandLineOf(pid);
        return line && *line == "/bin/sh -c sleep 30; exit 0 with  two blanks";
      },
      5s, 20ms))
      << commandLineOf(pid).value_or("(none)");
  EXPECT_TRUE(runsAsThisUser(pid));

  // Ended but not yet reaped by us: gone for every purpose of the list.
  auto quick = startProcess({"/bin/true", {}, nullptr});
  ASSERT_TRUE(quick);
  EXPECT_TRUE(test::waitUntil([&] { return !processName((*quick)->pid()); }, 5s, 20ms));
  EXPECT_FALSE(commandLineOf((*quick)->pid()));
  EXPECT_TRUE((*quick)->wait());
  for (int none : {0, -1, (*quick)->pid()}) {
    EXPECT_EQ(processName(none), std::nullopt) << none;
    EXPECT_FALSE(commandLineOf(none)) << none;
    EXPECT_FALSE(runsAsThisUser(none)) << none;
  }

  (*sleeper)->kill();
  (void)(*sleeper)->wait();
}

TEST(ProcessList, ListingNamesTheFileEachProcessRunsEvenOnceItIsGone) {
  test::TempDir dir;
  // Longer than the 15 characters of the system's own process name.
  const std::string program = dir / "a-program-with-a-long-name";
  std::filesystem::copy_file("/bin/sleep", program);
  auto sleeper = startProcess({program, {"30"}, nullptr});
  ASSERT_TRUE(sleeper);
  const int pid = (*sleeper)->pid();
  auto entry = [&]() -> std::optional<ProcessEntry> {
    auto listed = listProcesses();
    if (!listed) return std::nullopt;
    for (const auto& p : *listed) {
      if (p.pid == pid) return p;
    }
    return std::nullopt;
  };
  // Right after exec the system names the new file before the new arguments are in place.
  ASSERT_TRUE(test::waitUntil([&] { return entry() && !entry()->argv0.empty(); }, 5s, 20ms));
  EXPECT_EQ(entry()->executable, program);
  EXPECT_EQ(entry()->argv0, program);
  // Replaced under the running process, as a package upgrade does.
  std::filesystem::remove(program);
  ASSERT_TRUE(entry());
  EXPECT_EQ(entry()->executable, program);

  (*sleeper)->kill();
  (void)(*sleeper)->wait();
}

// What a start reads of a browser it did not start: its arguments one by one (a profile
// path may hold blanks), where it runs, and a request to end that reaches the helpers of
// a group it leads but no one else in a group it does not.
TEST(ProcessList, ArgumentsWorkingDirectoryAndARequestToEndOfAnotherProcess) {
  test::TempDir dir;
  const std::string pidFile = dir / "inner";
  // A leader with a second process in its group.
  auto leader = startProcess(
      {"/bin/sh", {"-c", "cd '" + dir.str() + "' && (sleep 600 & echo $! > inner; wait) & sleep 600 & wait",
                   "--user-data-dir=/a b/c", ""},
       nullptr});
  ASSERT_TRUE(leader);
  const int pid = (*leader)->pid();
  // A process in the middle of exec has no arguments yet.
  util::Result<std::vector<std::string>> args = util::fail("not read");
  ASSERT_TRUE(test::waitUntil([&] { return (args = argumentsOf(pid)).has_value(); }, 5s, 5ms)) << args.error().text;
  ASSERT_EQ(args->size(), 5u);
  EXPECT_EQ((*args)[3], "--user-data-dir=/a b/c");
  EXPECT_EQ((*args)[4], "");
  int inner = 0;
  ASSERT_TRUE(test::waitUntil([&] { return (std::ifstream(pidFile) >> inner) && inner > 0; }, 5s, 20ms));
  auto cwd = workingDirectoryOf(inner);
  ASSERT_TRUE(cwd) << cwd.error().text;
  EXPECT_EQ(std::filesystem::path(*cwd), std::filesystem::canonical(dir.path()));

  // Not the leader of its group: only it is asked.
  ASSERT_TRUE(askToEnd(inner));
  EXPECT_TRUE(test::waitUntil([&] { return !processName(inner); }, 5s, 20ms));
  EXPECT_TRUE(processName(pid)) << "its group goes on";
  ASSERT_TRUE(askToEnd(pid));
  EXPECT_FALSE((*leader)->wait());
  EXPECT_FALSE(argumentsOf(pid));
  EXPECT_FALSE(askToEnd(pid));
}

TEST(ProcessList, EndingAProcessEndsEverythingItStarted) {
  test::TempDir dir;
  const std::string pids = dir / "pids";
  // A parent with a child and a grandchild, all of which would outlive it if orphaned.
  auto parent = startProcess(
      {"/bin/sh",
       {"-c", "sh -c 'sleep 600 & echo $! > " + pids + ".g; wait' & echo $! > " + pids + ".c; sleep 600 & wait"},
       nullptr});
  ASSERT_TRUE(parent);
  auto readPid = [](const std::string& path) {
    int pid = 0;
    std::ifstream(path) >> pid;
    return pid;
  };
  ASSERT_TRUE(test::waitUntil([&] { return readPid(pids + ".c") > 0 && readPid(pids + ".g") > 0; }, 5s, 20ms));
  const std::vector<int> members{(*parent)->pid(), readPid(pids + ".c"), readPid(pids + ".g")};
  for (int pid : members) ASSERT_TRUE(processName(pid)) << pid;

  ASSERT_TRUE(endProcessTree((*parent)->pid()));
  for (int pid : members) EXPECT_TRUE(test::waitUntil([&] { return !processName(pid); }, 5s, 20ms)) << pid;
  EXPECT_FALSE((*parent)->wait());

  auto gone = endProcessTree((*parent)->pid());
  EXPECT_FALSE(gone);
  EXPECT_FALSE(endProcessTree(0));
}

}  // namespace
}  // namespace hxd::platform
