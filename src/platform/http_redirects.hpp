#pragma once
// Where the redirects of an HTTP exchange may lead.
#include <optional>
#include <string>
#include <string_view>

namespace hxd::platform {

// Whether the redirects of an exchange that starts at `url` may lead to plain http: only
// when it starts there itself. One that starts over https stays on https at every hop,
// so nobody on the way can swap what it fetches by answering a plain-text hop.
bool redirectsMayUsePlainHttp(std::string_view url);

// The address a redirect from `current` leads to, given its Location `location` (absolute
// or relative), without a fragment; nullopt when either does not parse. Scheme, host and
// port are read as util::readUrl reads them; a location that names a scheme or host it
// refuses comes back as written, for the next hop to fail on by name.
std::optional<std::string> redirectTarget(std::string_view current, std::string_view location);

}  // namespace hxd::platform
