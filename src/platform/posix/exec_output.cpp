#include "platform/exec_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/system.hpp"
#include "util/format.hpp"

extern char** environ;

namespace hxd::platform {
namespace {

std::string errnoText(int err) { return std::strerror(err); }

util::Status exitStatus(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return util::fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    return util::fail(std::string("signal: ") + (name ? name : std::to_string(WTERMSIG(status))));
  }
  return util::fail("exit status unknown");
}

// Reads until end of output or the deadline; false when the deadline came first.
bool readUntil(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready < 0;  // a failed poll ends the read like end of output
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

CommandOutput execOutput(std::string_view program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) {
  CommandOutput result;
  std::string path(program);
  if (path.find('/') == std::string::npos) {
    auto found = lookPath(path);
    if (!found) {
      result.status = util::fail("exec: \"" + path + "\": executable file not found in $PATH");
      return result;
    }
    path = *found;
  }
  std::vector<std::string> argvStore{std::string(program)};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  int outPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    result.status = util::fail("pipe: " + errnoText(errno));
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Descriptors opened without close-on-exec (Asio's sockets among them) would keep, for
  // example, the settings service's port bound for as long as the child lives.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    result.status = util::fail("fork/exec " + path + ": " + errnoText(rc));
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool inTime = readUntil(outPipe[0], deadline, result.out);
  ::close(outPipe[0]);
  int status = 0;
  // A command may close its output and still go on; the limit covers its end too.
  while (inTime) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      result.status = util::fail("wait: " + errnoText(errno));
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      inTime = false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!inTime) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = util::fail(path + ": no answer within " + util::durationText(limit));
    return result;
  }
  result.status = exitStatus(status);
  return result;
}

}  // namespace hxd::platform
