#pragma once
// Facts about the running process and its environment.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace hxd::platform {

// The variable's value; nullopt when it is not set at all.
std::optional<std::string> getEnv(std::string_view name);

// The value, or empty text when unset.
std::string envOrEmpty(std::string_view name);

util::Result<std::string> homeDir();

// Absolute path of the running executable, symbolic links resolved.
util::Result<std::string> executablePath();

int currentPid();

// This machine's name, as the system gives it to programs that ask (POSIX:
// gethostname); empty when it will not say.
std::string hostName();

// Full path of `name` found in a directory of `searchPath` (an executable search path as
// PATH holds it), with the platform's executable extensions applied. Relative
// directories (including an empty entry, which means the current directory) are skipped.
std::optional<std::string> lookPath(std::string_view name, std::string_view searchPath);

}  // namespace hxd::platform

namespace hxd::platform {
// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> commandLineArgs(int argc, char** argv);
}  // namespace hxd::platform
