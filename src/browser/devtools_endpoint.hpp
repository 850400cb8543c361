#pragma once
#include <chrono>
#include <string>

#include "util/error.hpp"

namespace hxd::browser {

// A TCP port on 127.0.0.1 that was free a moment ago.
util::Result<int> freePort();

// Polls http://127.0.0.1:<port>/json/version until it names the browser's DevTools
// WebSocket, or fails with "超时（<limit>）: <last error>".
util::Result<std::string> waitDevtools(int port, std::chrono::milliseconds limit = std::chrono::seconds(20),
                                       std::chrono::milliseconds requestLimit = std::chrono::seconds(1),
                                       std::chrono::milliseconds spacing = std::chrono::milliseconds(150));

}  // namespace hxd::browser
