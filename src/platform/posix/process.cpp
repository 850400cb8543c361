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

extern char** environ;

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

util::Result<std::shared_ptr<Process>> startProcess(const ProcessSpec& launchSpec) {
  std::vector<std::string> argvStore;
  argvStore.push_back(launchSpec.executable);
  argvStore.insert(argvStore.end(), launchSpec.args.begin(), launchSpec.args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  int errPipe[2] = {-1, -1};
  if (launchSpec.stderrSink && ::pipe2(errPipe, O_CLOEXEC) != 0) return util::fail("pipe: " + errnoText(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (launchSpec.stderrSink) {
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors opened without close-on-exec (Asio's sockets among them) would keep, for
  // example, the settings service's port bound for as long as the child lives.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, launchSpec.executable.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (launchSpec.stderrSink) ::close(errPipe[1]);
  if (rc != 0) {
    if (launchSpec.stderrSink) ::close(errPipe[0]);
    return util::fail("fork/exec " + launchSpec.executable + ": " + errnoText(rc));
  }

  if (launchSpec.stderrSink) {
    // The copier is not joined: the browser's helpers may keep the pipe open after the
    // main process ended, and nobody must wait for them.
    std::thread([fd = errPipe[0], sink = launchSpec.stderrSink] {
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
  return std::make_shared<PosixProcess>(pid);
}

}  // namespace hxd::platform
