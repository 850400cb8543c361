#include "platform/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/sys_error.hpp"
#include "platform/threads.hpp"

namespace hxd::platform {
namespace {
int wakePipe[2] = {-1, -1};

extern "C" void onExitSignal(int) {
  int saved = errno;
  char b = 1;
  [[maybe_unused]] auto n = ::write(wakePipe[1], &b, 1);
  errno = saved;
}
}  // namespace

util::Status watchExitSignals(std::function<void()> onSignal) {
  if (::pipe2(wakePipe, O_CLOEXEC) != 0) return util::fail(posix::sysError("pipe2", "exit signals", errno));
  ::fcntl(wakePipe[1], F_SETFL, O_NONBLOCK);
  startThread("hxd-signals", [callback = std::move(onSignal)] {
    char b;
    for (;;) {
      ssize_t n = ::read(wakePipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      callback();
    }
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = onExitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // SIGHUP: the terminal the client was started from has gone; as when a Windows console
  // is closed, the browser must be stopped rather than left running unsupervised.
  for (auto [number, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
    if (::sigaction(number, &sa, nullptr) != 0) return util::fail(posix::sysError("sigaction", name, errno));
  }
  return {};
}

}  // namespace hxd::platform
