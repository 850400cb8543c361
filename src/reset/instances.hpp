#pragma once
// Stopping the client instances that use a profile directory, so that it can be
// deleted while nothing writes into it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.hpp"
#include "util/error.hpp"

namespace hxd::reset {

// The process operations the stopping goes through. The defaults are the system's;
// tests replace those that would end or find real processes.
class ProcessTools {
 public:
  virtual ~ProcessTools() = default;
  virtual util::Status endProcessTree(int pid);
  virtual std::optional<std::string> processName(int pid);
  virtual bool runsAsThisUser(int pid);
  virtual util::Result<std::string> commandLineOf(int pid);
  virtual util::Result<std::vector<platform::ProcessEntry>> listProcesses();
  virtual int currentPid();

  // How long a client may stay listed after it was ended before it is ended once more,
  // and how often the list is looked at meanwhile.
  std::chrono::milliseconds stopWait{5000};
  std::chrono::milliseconds stopPoll{100};
};

ProcessTools& systemTools();

// Whether the process is a client: its short name holds "halvix-desktop", in any case.
bool pidIsDesktop(int pid, ProcessTools& tools = systemTools());

// Ends one client process with the processes it started and waits for it to go. Ids
// that are not positive, this process, and processes that are not clients are left
// alone.
void stopDesktopPID(int pid, ProcessTools& tools = systemTools());

// Whether the process runs a client: the file it runs, or the program name on its
// command line, is named "halvix-desktop" or, as the published downloads are
// ("halvix-desktop-linux"), begins with "halvix-desktop-". The system's short process
// name cannot tell: it is cut to 15 characters.
bool runsClient(const platform::ProcessEntry& process);

// Finds the processes that run a client and stops those whose command line names
// `dir`, or names no profile while `dir` is `defaultDir`, our user's default profile
// directory. A process list or command line that cannot be read counts as finding
// nothing.
void stopByScan(std::string_view dir, std::string_view defaultDir, ProcessTools& tools = systemTools());

// Stops the client named in the directory's "client.pid", then the one holding its
// "client.lock", then those the scan finds.
void stopInstances(std::string_view dir, std::string_view defaultDir, ProcessTools& tools = systemTools());

// The value of the last profile flag ("-profile", "--profile", as the next word or
// after "=") on a white-space-separated command line; empty when there is none.
std::string profileArgument(std::string_view commandLine);

// Whether a client started with this command line uses `dir` (an absolute path): its
// profile value made absolute against our working directory, or without one
// `defaultDir`.
bool argsUsesProfile(std::string_view commandLine, std::string_view dir, std::string_view defaultDir);

}  // namespace hxd::reset
