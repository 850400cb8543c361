#pragma once
// Other processes of the system: which run, what they run, and ending one with every
// process it started.
#include <optional>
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

// The system's short name of a live process (POSIX: cut to 15 characters; Windows: the
// image name, "app.exe"). nullopt when there is no such live process (one that has
// ended counts as gone) or the system will not say.
std::optional<std::string> processName(int pid);

// The process's command line, its arguments joined by single spaces. An error when the
// process is gone or the system offers no way to read it.
util::Result<std::string> commandLineOf(int pid);

// The process's arguments, the program name first, each as it was given. An error when
// the process is gone or the system offers no way to read them (Windows).
util::Result<std::vector<std::string>> argumentsOf(int pid);

// The process's working directory, against which the relative paths it was given are
// read. An error when the process is gone or the system will not say (Windows).
util::Result<std::string> workingDirectoryOf(int pid);

// Asks the process to end, leaving it time to finish what it is writing: POSIX sends
// SIGTERM, to the whole process group when the process leads one. Windows offers no such
// request to a program without a console: an error there.
util::Status askToEnd(int pid);

// Ends the process and every process it started, forcibly. An error when the process
// could not be ended.
util::Status endProcessTree(int pid);

// Whether the process runs as the same user as this one.
bool runsAsThisUser(int pid);

}  // namespace hxd::platform
