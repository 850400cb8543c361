/*
 * Attaches the console before either branch can print, then picks the reset command or the client
 * by the first argument.
 */
#include "launcher/entry.hpp"

#include "launcher/client.hpp"
#include "platform/console.hpp"
#include "reset/reset.hpp"

namespace hxd::launcher {

int runEntry(const std::vector<std::string>& args) {
  platform::attachParentConsole();
  if (!args.empty() && args[0] == "reset")
    return reset::runReset(std::vector<std::string>(args.begin() + 1, args.end()));
  return runClient(args);
}

}  // namespace hxd::launcher
