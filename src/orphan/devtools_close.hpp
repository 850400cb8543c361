#pragma once
// Closing a browser over its own DevTools endpoint, as the user closing its last window
// would: it writes what it holds (cookies, session) and ends with its helpers. One short
// exchange on a connection of its own, for a browser no client is connected to.
#include <chrono>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace hxd::orphan {

// Connects to the browser's DevTools WebSocket at `target` (the path of its address,
// "/devtools/browser/<id>") on 127.0.0.1:`port` and sends Browser.close. With a `pid`
// (not 0), asks first which processes the browser runs and sends nothing, failing, unless
// its browser process is `pid`: whatever answers on a port is not known to be the browser
// meant. Everything ends by `deadline`.
util::Status closeBrowser(int port, std::string_view target, int pid, std::chrono::steady_clock::time_point deadline);

}  // namespace hxd::orphan
