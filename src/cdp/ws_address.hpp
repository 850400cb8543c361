#pragma once
// The parts of a DevTools WebSocket address (ws://127.0.0.1:9222/devtools/browser/<id>)
// that opening the connection needs.
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace hxd::cdp {

struct WsAddress {
  std::string host;        // name or address to resolve, without IPv6 brackets
  std::string port;        // "80" when the address names none
  std::string hostHeader;  // the Host header: host and port as written
  std::string target;      // path and query, "/" when empty
};

// Only plain ws:// addresses: the DevTools endpoint is served on loopback without TLS.
util::Result<WsAddress> parseWsAddress(std::string_view address);

}  // namespace hxd::cdp
