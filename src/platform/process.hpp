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
  // The child does not outlive this process, however this process ends (killed
  // outright included). POSIX (Linux): it is sent SIGTERM, which leaves it time to write
  // what it holds, when the *thread* that started it ends, so start it from a thread
  // that lasts as long as the process. Windows: it runs in a job object whose only
  // handle this process keeps, and the job, with every process the child started, is
  // ended when that handle closes, at the latest when this process ends; where the
  // system refuses to put it in a job (an older Windows inside a job of its own), it
  // runs without one.
  bool endWithThisProcess = false;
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
  // ignored. POSIX ends the process group it leads along with it; Windows its job (with
  // `endWithThisProcess`), else the process only. Safe while another thread is inside
  // `wait`.
  virtual void kill() = 0;
};

util::Result<std::shared_ptr<Process>> startProcess(const ProcessSpec& launchSpec);

}  // namespace hxd::platform
