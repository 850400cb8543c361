// A child process for the Windows platform tests: shows what a started process
// receives (its arguments as its own start-up code splits them, as UTF-8)
// and behaves as a test needs (ends with a given status, keeps running).
//   win_child args ARG...        each argument on its own line, to stdout and stderr
//   win_child exit N             ends with status N
//   win_child sleep              runs until it is ended
//   win_child record FILE ARG... writes the arguments to FILE, then ends
//   win_child local-time SECS    the update state's time text for SECS seconds
//                                after 1970 UTC, in the system's zone
//   win_child --app=... ...      as a browser started by the client: writes the
//                                arguments to the file named by HXD_BROWSER_RECORD
#include <chrono>
#include <string>
#include <thread>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "update/updater.hpp"

int main(int argc, char** argv) {
  auto args = hxd::platform::commandLineArgs(argc, argv);
  if (args.empty()) return 2;
  const std::string mode = args[0];
  if (mode.starts_with("--app=")) {
    std::string lines;
    for (const auto& a : args) lines += a + "\n";
    return hxd::platform::replaceFile(hxd::platform::envOrEmpty("HXD_BROWSER_RECORD"), lines) ? 0 : 1;
  }
  if (mode == "args") {
    std::string lines;
    for (std::size_t i = 1; i < args.size(); ++i) lines += args[i] + "\n";
    hxd::platform::writeOut(lines);
    hxd::platform::writeErr(lines);
    return 0;
  }
  if (mode == "local-time" && args.size() == 2) {
    hxd::platform::writeOut(hxd::update::rfc3339Local(std::chrono::system_clock::from_time_t(std::stoll(args[1]))) +
                            "\n");
    return 0;
  }
  if (mode == "exit" && args.size() == 2) return std::stoi(args[1]);
  if (mode == "sleep") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (mode == "record" && args.size() >= 2) {
    std::string lines;
    for (std::size_t i = 2; i < args.size(); ++i) lines += args[i] + "\n";
    return hxd::platform::replaceFile(args[1], lines) ? 0 : 1;
  }
  return 2;
}
