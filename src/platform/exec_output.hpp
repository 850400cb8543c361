#pragma once
// Running a helper command for what it prints.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace hxd::platform {

struct CommandOutput {
  std::string out;      // standard output, kept also when the command failed
  util::Status status;  // why it could not be run, failed, or was ended for taking too long
};

// Runs `program` with `args` as its argument vector, never through a shell, so no
// argument can change what is run. A bare program name is looked up in the absolute
// directories of the executable search path only. Standard input and error go to the
// null device. A command still running after `limit` is ended forcibly.
CommandOutput execOutput(std::string_view program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace hxd::platform
