#pragma once
// Starting the client anew: a process that does not belong to this one and outlives it.
#include <string>
#include <vector>

#include "util/error.hpp"

namespace hxd::platform {

// The command-line arguments this process was started with, after the program name.
std::vector<std::string> ownArguments();

// Starts `executable` with `args` (without the program name) as an independent
// process: a session of its own, standard streams on the null device, no other handle
// of this process inherited, not waited for.
util::Status startDetached(const std::string& executable, const std::vector<std::string>& args);

}  // namespace hxd::platform
