#pragma once
// The system's register of where programs are installed, which the shell consults to
// start a program by its file name alone.
#include <string>
#include <string_view>
#include <vector>

namespace hxd::platform {

// The paths registered for `program` (a file name such as chrome.exe) under the App
// Paths key: the user's first, then the machine's. Each as registered, environment
// references expanded; it may still be quoted and need not exist. Empty where the system
// keeps no such register.
std::vector<std::string> registeredAppPaths(std::string_view program);

}  // namespace hxd::platform
