/*
 * Starts a program with posix_spawn, its input read from /dev/null and its output sent to files in
 * a temporary directory, then polls for its end or its output. The constructor builds the argument
 * and environment arrays, then the file actions and signal defaults, and spawns last. waitFor
 * reaps the child and records the result in status_. signal and the destructor look at status_
 * first, because the system may give a reaped pid to another process.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "support/read_all.hpp"
#include "support/wait_until.hpp"

extern char** environ;

namespace hxd::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, Output output) {
  std::vector<std::string> argvStore{program};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argvStore's strings, so that vector must not change again before the
  // spawn.
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Keyed by name, so a later entry replaces an inherited one: HOME=/a in the environment and
  // HOME=/b in `env` leave the child with HOME=/b alone.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    merged[kv.substr(0, eq)] = kv;
  }
  for (const auto& kv : env) merged[kv.substr(0, kv.find('='))] = kv;
  std::vector<std::string> envStore;
  for (auto& [k, v] : merged) envStore.push_back(v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2] = {-1, -1};
  if (output == Output::readerGone && ::pipe2(outPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output == Output::readerGone) {
    // The copy on descriptor 1 survives the exec, while the pipe's own descriptors are
    // close-on-exec and vanish from the child.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Whatever the test process ignores, the program starts as from a shell: a test of
  // what a closed pipe does to it must not pass because SIGPIPE was ignored here.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGTERM}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // With both ends closed here, the child's copy of the writing end is the last one.
  for (int fd : outPipe) {
    if (fd >= 0) ::close(fd);
  }
  // posix_spawn returns its error number instead of setting errno. The throw waits until the pipe
  // is closed, since no destructor runs for a half-built object.
  if (rc != 0) throw std::runtime_error("spawn " + program + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    waitFor(std::chrono::seconds(10));
  }
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds limit) {
  auto ended = [&] {
    int st = 0;
    // waitpid gives 0 while the child runs and can reap it once, so a known status is returned
    // without asking again.
    if (status_ || ::waitpid(pid_, &st, WNOHANG) != pid_) return status_.has_value();
    // An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  };
  waitUntil(ended, limit, std::chrono::milliseconds(20));
  return status_;
}

void ChildProcess::signal(int sig) {
  if (!status_) ::kill(pid_, sig);
}

std::string ChildProcess::out() const { return readAll(dir_ / "out"); }
std::string ChildProcess::err() const { return readAll(dir_ / "err"); }

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  return waitUntil([&] { return out().find(text) != std::string::npos; }, limit, std::chrono::milliseconds(50));
}

}  // namespace hxd::test
