#pragma once
// Runs a program (normally the client binary) for an end-to-end test: output captured
// to files, waits bounded in time, signals by pid. POSIX only.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace hxd::test {

class ChildProcess {
 public:
  // Where standard output goes: a file that `out` reads, or a pipe whose reader is
  // already gone (`program | head -1` once head has ended), so that every write fails.
  enum class Output { captured, readerGone };

  // Starts `program` with `args`, with the signal dispositions a shell would give it;
  // `env` entries "NAME=value" are added to (or replace in) the test's own environment.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, Output output = Output::captured);
  ~ChildProcess();  // kills the process if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }

  // The exit status (or 128 + signal) once the process ended within `limit`.
  std::optional<int> waitFor(std::chrono::milliseconds limit);
  void signal(int sig);

  std::string out() const;  // standard output so far (empty when the reader is gone)
  std::string err() const;  // standard error so far

  // Waits until standard output contains `text`; false after `limit`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);

 private:
  TempDir dir_;
  int pid_ = -1;
  std::optional<int> status_;
};

}  // namespace hxd::test
