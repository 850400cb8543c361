#pragma once
// The entry of an installed copy among the user's installed programs, which the
// per-user installer writes (resources/windows/installer.nsi) and which shows its
// version in the system's list.
#include <string_view>

#include "util/error.hpp"

namespace hxd::platform {

// After `executable` replaced itself with `version`: when it is the installed copy (the
// folder the entry names is its own), the entry shows `version` from now on. A copy
// that no installer put there, and a system without such entries, leave nothing to do.
util::Status noteInstalledVersion(std::string_view executable, std::string_view version);

}  // namespace hxd::platform
