#include "platform/console.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace hxd::platform {
namespace {
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}
}  // namespace

// A POSIX program always runs with the streams its parent gave it. Those may lead to a
// pipe whose reader has gone (`halvix-desktop | head -1`): a write there must fail like
// any other, not end the client with its browser left running. Children get the default
// action back when they start.
void attachParentConsole() { ::signal(SIGPIPE, SIG_IGN); }

// Nothing to show: a POSIX start-up failure is read on standard error.
void fatalDialog(const util::Error&) {}

void writeOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void writeErr(std::string_view text) { writeAll(STDERR_FILENO, text); }

}  // namespace hxd::platform
