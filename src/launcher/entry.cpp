#include "launcher/entry.hpp"

#include "launcher/client.hpp"
#include "platform/console.hpp"

namespace hxd::launcher {

int runEntry(const std::vector<std::string>& args) {
  platform::attachParentConsole();
  return runClient(args);
}

}  // namespace hxd::launcher
