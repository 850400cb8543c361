#pragma once
// A proxy as a variable names it ("http://user:p%40ss@proxy:3128", "proxy:3128"), read the
// same way in both builds: where it is, and the credentials it carries. The credentials
// go to the proxy and nowhere else: errors and logs name the proxy by `server` alone.
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace hxd::platform {

struct ProxyAddress {
  std::string url;                      // scheme "://" host [":" port], without user information
  std::string server;                   // host [":" port]: how the proxy is named to the user, and to WinHTTP
  std::optional<std::string> user;      // percent-decoded; nullopt when none is written
  std::optional<std::string> password;  // percent-decoded; nullopt when none is written
  bool operator==(const ProxyAddress&) const = default;
};

// The proxy `proxy` names; a proxy without a scheme is an http one, as libcurl reads it.
// Credentials whose escapes do not decode are taken as written. A text that is no URL at
// all is passed on for the HTTP library to refuse, less anything up to its last "@".
ProxyAddress readProxyAddress(std::string_view proxy);

// A proxy that still asks for credentials (407) after the client has answered it, or
// that asked when the client had none it could give. `server` empty: the system's proxy,
// whose name the client does not know.
util::Error proxyRefused(std::string_view server);

}  // namespace hxd::platform
