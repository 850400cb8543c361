/*
 * Reports a failed start on standard error, then in a dialog, and ends the process.
 */
#include "launcher/fatal.hpp"

#include <cstdlib>

#include "platform/console.hpp"

namespace hxd::launcher {

void fatal(const util::Error& error) {
  platform::writeErr("halvix-desktop: " + error.text + "\n");
  platform::fatalDialog(error);
  std::_Exit(1);
}

}  // namespace hxd::launcher
