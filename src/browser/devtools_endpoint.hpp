#pragma once
#include <array>
#include <chrono>
#include <cstddef>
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

// Ports the browser refuses to send any request to, whoever asks: a page, a worker, or the
// browser itself on a page's behalf (a prefetch from speculation rules, an identity
// provider's configuration, a payment method's manifest). A DevTools endpoint on one of
// them is out of every page's reach from the page's first instruction on, before the
// client has attached to anything. Each was seen refused by Chromium 156; the browser's
// list holds more, below 1024 or open to an administrator's exception.
inline constexpr std::array<int, 15> browserRefusedPorts{1719, 1720, 1723, 2049, 3659, 4045, 5060, 5061,
                                                         6000, 6665, 6666, 6667, 6668, 6669, 6697};

bool isBrowserRefusedPort(int port);

// The DevTools port of a start: the first of `browserRefusedPorts` that `bindable` takes,
// going round the list from `start` (two clients starting at once begin apart), else
// `fallback()` (any free port, then only the client's interception keeps pages off it).
util::Result<int> pickDebugPort(std::size_t start, const std::function<bool(int)>& bindable,
                                const std::function<util::Result<int>()>& fallback);
// pickDebugPort from this process's id, with ports that can be bound and listened on
// without sharing right now, falling back to any free port other than `avoid`.
util::Result<int> freeDebugPort(int avoid);

// True when `address` is a ws:// address on a loopback host (127.0.0.1, localhost or
// [::1]) and `port`.
bool namesDebugPort(std::string_view address, int port);

// The DevTools WebSocket address that http://127.0.0.1:<port>/json/version names, as
// written; the request bounded by `limit`.
util::Result<std::string> versionAddress(int port, std::chrono::milliseconds limit);

// Polls versionAddress until it names the browser's DevTools
// WebSocket, or fails with "超时（<limit>）: <last error>". A WebSocket address that
// `namesDebugPort` refuses fails at once.
util::Result<std::string> waitDevtools(int port, std::chrono::milliseconds limit = std::chrono::seconds(20),
                                       std::chrono::milliseconds requestLimit = std::chrono::seconds(1),
                                       std::chrono::milliseconds spacing = std::chrono::milliseconds(150));

}  // namespace hxd::browser
