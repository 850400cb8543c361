#pragma once
// Starting a child process with exactly the standard streams it is given.
#include <sys/types.h>

#include <string>
#include <vector>

#include "util/error.hpp"

namespace hxd::platform::posix {

struct ChildSetup {
  // Descriptors the child's output and error streams are joined to; -1 is /dev/null.
  // Its input is always /dev/null.
  int out = -1;
  int err = -1;
  // Signals the child takes at their default action, whatever ours are set to.
  std::vector<int> defaultSignals;
  // POSIX_SPAWN_SETPGROUP (a process group of its own) or POSIX_SPAWN_SETSID (a session
  // of its own), or neither.
  short placement = 0;
  // Sent to the child when the thread that started it ends (Linux's parent-death
  // signal); 0 for none. The kernel ties it to the starting thread, not to the process.
  int parentDeathSignal = 0;
};

// Starts the program at `path` (nothing is searched) with `argv0` as its name and
// `args` after it. The child gets no other descriptor of ours and an empty signal
// mask. Errors read "fork/exec <path>: <cause>", a program that cannot be executed
// among them.
util::Result<pid_t> spawnChild(const std::string& path, const std::string& argv0, const std::vector<std::string>& args,
                               const ChildSetup& setup);

}  // namespace hxd::platform::posix
