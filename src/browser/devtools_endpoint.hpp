#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace hxd::browser {

// A TCP port on 127.0.0.1 that was free a moment ago.
util::Result<int> freePort();

// A port from `next` other than `avoid` (0 avoids nothing), after a few tries. The
// profile refuses site data to every site on the DevTools port's number: a server on the
// same number would lose its sign-in.
util::Result<int> freePortOtherThan(int avoid, const std::function<util::Result<int>()>& next = freePort);

// True when `address` is a ws:// address on a loopback host (127.0.0.1, localhost or
// [::1]) and `port`.
bool namesDebugPort(std::string_view address, int port);

// Polls http://127.0.0.1:<port>/json/version until it names the browser's DevTools
// WebSocket, or fails with "超时（<limit>）: <last error>". A WebSocket address that
// `namesDebugPort` refuses fails at once.
util::Result<std::string> waitDevtools(int port, std::chrono::milliseconds limit = std::chrono::seconds(20),
                                       std::chrono::milliseconds requestLimit = std::chrono::seconds(1),
                                       std::chrono::milliseconds spacing = std::chrono::milliseconds(150));

}  // namespace hxd::browser
