/*
 * Runs a program, gathers what it writes to standard output and reports how it ended, all under
 * one time limit. execOutput finds the executable, starts it on a pipe, drains the pipe with
 * readUntil, then waits for the exit and turns the wait status into an outcome with exitStatus.
 * Draining comes before waiting because a child blocked on a full pipe would never exit. Output
 * read before a failure stays in the result.
 */
#include "platform/exec_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/posix/spawn.hpp"
#include "platform/system.hpp"
#include "util/format.hpp"

namespace hxd::platform {
namespace {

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
    // What is left is cut to whole milliseconds, so with 0.4 ms to go this already counts as the
    // deadline.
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
  // A name with a slash is used as a path as it stands; only a bare name is searched for.
  if (path.find('/') == std::string::npos) {
    auto found = lookPath(path, envOrEmpty("PATH"));
    if (!found) {
      result.status = util::fail("exec: \"" + path + "\": executable file not found in $PATH");
      return result;
    }
    path = *found;
  }
  int outPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    result.status = util::fail("pipe: " + std::string(std::strerror(errno)));
    return result;
  }
  // SIGPIPE goes back to its default because an ignored signal stays ignored across exec. The
  // parent then drops its own write end, without which the read would never see end of output.
  auto started = posix::spawnChild(path, std::string(program), args, {.out = outPipe[1], .defaultSignals = {SIGPIPE}});
  ::close(outPipe[1]);
  if (!started) {
    ::close(outPipe[0]);
    result.status = util::fail(started.error());
    return result;
  }
  const pid_t pid = *started;

  // One deadline serves both the read and the wait, so a slow read leaves less time for the exit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool inTime = readUntil(outPipe[0], deadline, result.out);
  ::close(outPipe[0]);
  int status = 0;
  // A command may close its output and still go on; the limit covers its end too.
  while (inTime) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      result.status = util::fail("wait: " + std::string(std::strerror(errno)));
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      inTime = false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!inTime) {
    ::kill(pid, SIGKILL);
    // Reaps the killed child so that no zombie remains; its status is not used, as the timeout is
    // what gets reported.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = util::fail(path + ": no answer within " + util::durationText(limit));
    return result;
  }
  result.status = exitStatus(status);
  return result;
}

}  // namespace hxd::platform
