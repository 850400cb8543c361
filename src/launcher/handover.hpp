#pragma once
// A start on a profile directory that another client is running on: the new start hands
// over to that client instead of starting a second browser on the same profile.
#include <chrono>
#include <string>

namespace hxd::launcher {

// Asks the client that holds the profile's lock, through its settings service, to bring
// its main window to the front and, when `url` (normalised) is not empty, to go there.
// Waits up to `limit` for that client to record its settings address (it may still be
// starting) and to have a main window. Writes the line saying so and returns 0; ends
// the process through `fatal` when that client cannot be reached. Touches nothing in
// the profile directory.
int handOver(const std::string& profileDir, const std::string& url, std::chrono::milliseconds limit);

}  // namespace hxd::launcher
