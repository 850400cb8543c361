#pragma once
// A started child process: argument vector (no shell), standard input and output on
// the null device, standard error copied into a sink on a thread of its own.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace hxd::platform {

struct ProcessSpec {
  std::string executable;
  std::vector<std::string> args;  // without the program name
  // Receives the child's standard error as it arrives; null sends it to the null device.
  std::function<void(std::string_view)> stderrSink;
};

class Process {
 public:
  virtual ~Process() = default;
  virtual int pid() const = 0;

  // Waits for the process to end. An error when it ended with a non-zero status or by
  // a signal ("exit status 1", "signal: killed"), or when waiting failed. Call from one
  // thread only.
  virtual util::Status wait() = 0;

  // Ends the process forcibly unless it has already been waited for; errors are
  // ignored. POSIX ends the process group it leads along with it; Windows the process
  // only. Safe while another thread is inside `wait`.
  virtual void kill() = 0;
};

util::Result<std::shared_ptr<Process>> startProcess(const ProcessSpec& launchSpec);

}  // namespace hxd::platform
