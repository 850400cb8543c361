#pragma once
// Listing other processes, looking them up and ending them by id, as the reset command
// needs them.
#include <string>
#include <vector>

#include "util/error.hpp"

namespace hxd::platform {

// A running process by what it runs.
struct ProcessEntry {
  int pid = 0;
  std::string executable;  // the file it runs; empty when the system will not tell us
  std::string argv0;       // the program name its command line starts with
};

// The processes running now. An error where the system offers no such list to read.
util::Result<std::vector<ProcessEntry>> listProcesses();

// Ends the process and every process it started, forcibly, so that a client goes
// together with its browser. An error when the process could not be ended.
util::Status signalDesktopPID(int pid);

// The process's row in the system's process list, naming its executable. Empty when
// there is no such live process (one that has ended counts as gone) or the list
// cannot be read.
std::string tasklistRow(int pid);

// Whether the process runs as the same user as this one. Platforms that cannot tell
// answer true.
bool pidSameUser(int pid);

}  // namespace hxd::platform
