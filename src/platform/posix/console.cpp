#include "platform/console.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console_log.hpp"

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
void errorDialog(std::string_view) {}
void replaceDialogs(DialogSink) {}

void writeOut(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
  copyToConsoleLog(text);
}
void writeErr(std::string_view text) {
  writeAll(STDERR_FILENO, text);
  copyToConsoleLog(text);
}

bool consoleUnseen() {
  // A desktop menu starts programs with their output on the null device or closed;
  // a terminal, a file, a pipe or the session's journal (a socket) each has a reader.
  auto nowhere = [](int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return true;
    return S_ISCHR(st.st_mode) && !::isatty(fd);
  };
  return nowhere(STDOUT_FILENO) && nowhere(STDERR_FILENO);
}

}  // namespace hxd::platform
