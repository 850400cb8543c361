// One update of an executable that stops at a chosen step, for tests that kill an
// update there: it prints "reached <step>" and waits to be killed.
//   hxd-update-step VERSION PATH STEP PUBLIC-KEY-FILE UPDATE-BASE RUNNING-VERSION
// STEP is the number of an `InstallStep`; UPDATE-BASE is the release tree's address;
// RUNNING-VERSION is the version the executable at PATH passes for.
#include <chrono>
#include <string>
#include <thread>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "update/install.hpp"

int main(int argc, char** argv) {
  using namespace hxd;
  if (argc != 7) {
    platform::writeErr("usage: hxd-update-step VERSION PATH STEP PUBLIC-KEY-FILE UPDATE-BASE RUNNING-VERSION\n");
    return 2;
  }
  const int stop = std::stoi(argv[3]);
  auto key = platform::readFile(argv[4]);
  if (!key) {
    platform::writeErr(key.error().text + "\n");
    return 2;
  }
  update::InstallOptions options;
  options.updateBase = argv[5];
  options.publicKey = *key;
  options.runningVersion = argv[6];
  options.reached = [stop](update::InstallStep step) {
    if (static_cast<int>(step) != stop) return;
    platform::writeOut("reached " + std::to_string(stop) + "\n");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  };
  auto done = update::downloadAndInstall(argv[1], argv[2], options);
  if (!done) {
    platform::writeErr(done.error().text + "\n");
    return 1;
  }
  return 0;
}
