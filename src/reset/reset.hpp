#pragma once
// The "reset" subcommand: stops the clients that use a profile directory and empties it.
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "reset/instances.hpp"
#include "util/error.hpp"

namespace hxd::reset {

// Where the command reads its answer and writes its messages.
struct Console {
  std::istream& in;
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// The whole command, given the arguments after "reset" and the user's home directory
// (or why it is unknown): 0 when the directory was cleared, the user declined, there
// was nothing to clear, or help was asked for; 1 for a refusal or failure; 2 for flags
// that cannot be parsed.
int runReset(const std::vector<std::string>& args, const util::Result<std::string>& home, const Console& console,
             ProcessTools& tools);

// The same with the system's home directory, on the process's standard streams and
// with the system's process tools.
int runReset(const std::vector<std::string>& args);

}  // namespace hxd::reset
