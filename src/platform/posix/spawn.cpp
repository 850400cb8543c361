#include "platform/posix/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;

namespace hxd::platform::posix {
namespace {

// Closes every descriptor from `first` up to `last`, both included.
void closeRange(int first, int last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0) return;
  rlimit limit{};
  int end =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
  if (last < end) end = last + 1;
  for (int fd = first; fd < end; ++fd) ::close(fd);
}

// Tells the parent why the child could not become the program, and ends the child.
[[noreturn]] void reportAndExit(int report, int err) {
  while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Between fork and exec the child is a copy of one thread of a process whose other
// threads may hold any lock (the allocator's among them): it makes system calls only,
// on what was prepared before the fork.
[[noreturn]] void becomeChild(const char* path, char* const* argv, const ChildSetup& setup, pid_t parent, int report) {
  auto failed = [report](int err) { reportAndExit(report, err); };
  // Our handlers would run in the child on a signal that arrives before exec, on our
  // descriptors and records: every caught signal goes back to its default action.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    bool toDefault = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
    for (int listed : setup.defaultSignals) toDefault = toDefault || listed == sig;
    if (!toDefault) continue;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(sig, &byDefault, nullptr);
  }
  if (setup.placement & POSIX_SPAWN_SETSID) {
    if (::setsid() < 0) failed(errno);
  } else if ((setup.placement & POSIX_SPAWN_SETPGROUP) && ::setpgid(0, 0) != 0) {
    failed(errno);
  }
  if (setup.parentDeathSignal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, setup.parentDeathSignal) != 0) failed(errno);
    // The starter may have ended before the signal was asked for; then nobody would
    // ever send it.
    if (::getppid() != parent) ::_exit(127);
  }
  int in = ::open("/dev/null", O_RDONLY);
  if (in < 0 || ::dup2(in, 0) < 0) failed(errno);
  for (auto [fd, target] : {std::pair{1, setup.out}, std::pair{2, setup.err}}) {
    int from = target >= 0 ? target : ::open("/dev/null", O_WRONLY);
    if (from < 0 || ::dup2(from, fd) < 0) failed(errno);
  }
  // The report pipe closes itself at exec (close-on-exec); everything else of ours goes.
  closeRange(3, report - 1);
  closeRange(report + 1, INT_MAX);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, environ);
  reportAndExit(report, errno);
}

// spawnChild for a child that needs what posix_spawn cannot ask for (a parent-death
// signal): fork, set it up, exec, and learn of a failed exec through a pipe.
util::Result<pid_t> forkChild(const std::string& path, const std::vector<char*>& argv, const ChildSetup& setup) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return util::fail("fork/exec " + path + ": " + std::strerror(errno));
  // A client started with a standard stream closed gets the pipe there, where the
  // child's own streams would replace it.
  for (int& end : report) {
    if (end > 2) continue;
    int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
    ::close(end);
    if (moved < 0) {
      for (int e : report)
        if (e > 2) ::close(e);
      return util::fail("fork/exec " + path + ": " + std::strerror(errno));
    }
    end = moved;
  }
  // No signal may reach the child before it has put our handlers away.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    becomeChild(path.c_str(), argv.data(), setup, parent, report[1]);
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return util::fail("fork/exec " + path + ": " + std::strerror(forkError));
  }
  int childError = 0;
  ssize_t n = 0;
  while ((n = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childError)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return util::fail("fork/exec " + path + ": " + std::strerror(childError));
  }
  return pid;
}

}  // namespace

util::Result<pid_t> spawnChild(const std::string& path, const std::string& argv0, const std::vector<std::string>& args,
                               const ChildSetup& setup) {
  std::vector<std::string> argvStore{argv0};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (setup.parentDeathSignal != 0) return forkChild(path, argv, setup);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  for (auto [fd, target] : {std::pair{1, setup.out}, std::pair{2, setup.err}}) {
    if (target >= 0) {
      posix_spawn_file_actions_adddup2(&actions, target, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }
  }
  // Descriptors opened without close-on-exec (Asio's sockets among them) would keep, for
  // example, the settings service's port bound for as long as the child lives.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : setup.defaultSignals) sigaddset(&defaults, sig);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  if (setup.placement & POSIX_SPAWN_SETPGROUP) posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, static_cast<short>(setup.placement | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return util::fail("fork/exec " + path + ": " + std::strerror(rc));
  return pid;
}

}  // namespace hxd::platform::posix
