#pragma once
// Stopping the client instances that use a profile directory, so that it can be
// deleted while nothing writes into it.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec_output.hpp"
#include "util/error.hpp"

namespace hxd::reset {

// The process operations the stopping goes through. The defaults are the system's;
// tests replace those that would end or find real processes.
class ProcessTools {
 public:
  virtual ~ProcessTools() = default;
  virtual util::Status signalDesktopPID(int pid);
  virtual std::string tasklistRow(int pid);
  virtual bool pidSameUser(int pid);
  virtual platform::CommandOutput execOutput(std::string_view program, const std::vector<std::string>& args);
  virtual int currentPid();

  // How long a client may stay listed after it was ended before it is ended once more,
  // and how often the list is looked at meanwhile.
  std::chrono::milliseconds stopWait{5000};
  std::chrono::milliseconds stopPoll{100};
};

ProcessTools& systemTools();

// Whether the process is a client: its process-list row names "halvix-desktop".
bool pidIsDesktop(int pid, ProcessTools& tools = systemTools());

// Ends one client process with the processes it started and waits for it to go. Ids
// that are not positive, this process, and processes that are not clients are left
// alone.
void stopDesktopPID(int pid, ProcessTools& tools = systemTools());

// Finds client processes by name and stops those whose command line names `dir`.
// Tools that cannot be run count as finding nothing.
void stopByScan(std::string_view dir, ProcessTools& tools = systemTools());

// Stops the client named in the directory's "client.pid", then the one holding its
// "client.lock", then those the scan finds.
void stopInstances(std::string_view dir, ProcessTools& tools = systemTools());

// The value of the last profile flag ("-profile", "--profile", as the next word or
// after "=") on a white-space-separated command line; empty when there is none.
std::string profileArgument(std::string_view commandLine);

// Whether a client started with this command line uses `dir` (an absolute path): its
// profile value made absolute against our working directory, or without one the
// default profile directory.
bool argsUsesProfile(std::string_view commandLine, std::string_view dir);

}  // namespace hxd::reset
