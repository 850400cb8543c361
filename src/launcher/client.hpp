#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace hxd::launcher {

// Limits the behaviour fixes; tests shrink them.
struct Tuning {
  std::chrono::milliseconds devtoolsWait = std::chrono::seconds(20);
  std::chrono::milliseconds browserExitGrace = std::chrono::seconds(2);
  // After the forced end, how long an interrupted client still waits for the browser.
  std::chrono::milliseconds browserKillWait = std::chrono::seconds(10);
  std::chrono::milliseconds firstUpdateCheck = std::chrono::seconds(2);
  // How long a start that finds the profile in use waits for the running client.
  std::chrono::milliseconds handoverWait = std::chrono::seconds(5);
};

// The whole client: start-up, the final wait, one ending. Returns or ends the process
// with the run's exit status.
int runClient(const std::vector<std::string>& args, const Tuning& tuning = {});

}  // namespace hxd::launcher
