#include "platform/restart.hpp"

#include "platform/system.hpp"
#include "platform/windows/spawn.hpp"

namespace hxd::platform {

std::vector<std::string> ownArguments() { return commandLineArgs(0, nullptr); }

util::Status startDetached(const std::string& executable, const std::vector<std::string>& args) {
  win::Handle nulIn = win::openNullDevice(false);
  win::Handle nulOut = win::openNullDevice(true);
  if (!nulIn || !nulOut) return util::fail(win::sysError("open", "NUL", ::GetLastError()));
  // A process group of its own keeps console interrupts meant for us away from it;
  // without a console of ours it starts like any program started from the desktop.
  HXD_TRY(win::spawnProcess(executable, args, {nulIn.get(), nulOut.get(), nulOut.get()},
                            DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP));
  return {};
}

}  // namespace hxd::platform
