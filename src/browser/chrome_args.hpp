#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace hxd::browser {

// The browser's command line after the program name: an application window on the
// start address, the client's profile, DevTools on loopback, and the cross-site
// protections relaxed for the applications the web desktop embeds. No WebSocket origin
// is allowed on the DevTools endpoint: the client's own handshake sends no Origin header,
// and every page's handshake does, so pages are refused.
std::vector<std::string> chromeArgs(std::string_view startAddress, std::string_view profileDir, int debugPort);

}  // namespace hxd::browser
