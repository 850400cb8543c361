#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/posix/spawn.hpp"
#include "platform/threads.hpp"

namespace hxd::platform {
namespace {

std::string errnoText(int err) { return std::strerror(err); }

class PosixProcess final : public Process {
 public:
  explicit PosixProcess(pid_t pid) : pid_(pid) {}

  int pid() const override { return static_cast<int>(pid_); }

  util::Status wait() override {
    // Wait without reaping first, so `kill` never signals a pid that was reaped and
    // perhaps reused: the pid stays ours until we reap it under the lock.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return util::fail("wait: " + errnoText(errno));
    }
    int status = 0;
    {
      std::lock_guard lock(mu_);
      while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return util::fail("wait: " + errnoText(errno));
      }
      reaped_ = true;
    }
    if (WIFEXITED(status)) {
      if (WEXITSTATUS(status) == 0) return {};
      return util::fail("exit status " + std::to_string(WEXITSTATUS(status)));
    }
    if (WIFSIGNALED(status)) {
      int sig = WTERMSIG(status);
      const char* name = sig == SIGKILL ? "killed" : ::strsignal(sig);
      return util::fail(std::string("signal: ") + (name ? name : std::to_string(sig)));
    }
    return util::fail("exit status unknown");
  }

  void kill() override {
    std::lock_guard lock(mu_);
    if (reaped_) return;
    // The browser runs in a process group of its own; ending the group takes its
    // helper processes along instead of leaving them orphaned.
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
  }

 private:
  const pid_t pid_;
  std::mutex mu_;
  bool reaped_ = false;
};

}  // namespace

util::Result<std::shared_ptr<Process>> startProcess(const ProcessSpec& launch) {
  int errPipe[2] = {-1, -1};
  if (launch.stderrSink && ::pipe2(errPipe, O_CLOEXEC) != 0) {
    return util::fail("pipe: " + errnoText(errno));
  }
  auto pid = posix::spawnChild(launch.executable, launch.executable, launch.args,
                               {.err = errPipe[1],
                                .defaultSignals = {SIGINT, SIGTERM, SIGPIPE},
                                .placement = POSIX_SPAWN_SETPGROUP,
                                .parentDeathSignal = launch.endWithThisProcess ? SIGTERM : 0});
  if (launch.stderrSink) ::close(errPipe[1]);
  if (!pid) {
    if (launch.stderrSink) ::close(errPipe[0]);
    return util::fail(pid.error());
  }

  if (launch.stderrSink) {
    // The copier is not joined: the browser's helpers may keep the pipe open after the
    // main process ended, and nobody must wait for them.
    startThread("hxd-child-err", [fd = errPipe[0], sink = launch.stderrSink] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sink(std::string_view(buf, static_cast<std::size_t>(n)));
      }
      ::close(fd);
    }).detach();
  }
  return std::make_shared<PosixProcess>(*pid);
}

}  // namespace hxd::platform
