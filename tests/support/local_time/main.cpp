// Prints the update state's time text for a moment, in the zone the process was
// started with, for tests that need a zone other than their own.
//   hxd-local-time MILLISECONDS    milliseconds after 1970 UTC
#include <chrono>
#include <string>

#include "platform/console.hpp"
#include "update/updater.hpp"

int main(int argc, char** argv) {
  using namespace hxd;
  if (argc != 2) {
    platform::writeErr("usage: hxd-local-time MILLISECONDS\n");
    return 2;
  }
  const std::chrono::system_clock::time_point t{std::chrono::milliseconds(std::stoll(argv[1]))};
  platform::writeOut(update::rfc3339Local(t) + "\n");
  return 0;
}
