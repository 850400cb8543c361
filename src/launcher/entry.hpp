#pragma once
#include <string>
#include <vector>

namespace hxd::launcher {

// Attaches the console, dispatches "reset", else runs the client. The exit status.
int runEntry(const std::vector<std::string>& args);

}  // namespace hxd::launcher
