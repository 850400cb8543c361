#pragma once
// Where the redirects of an HTTP exchange may lead.
#include <string_view>

namespace hxd::platform {

// Whether the redirects of an exchange that starts at `url` may lead to plain http: only
// when it starts there itself. One that starts over https stays on https at every hop,
// so nobody on the way can swap what it fetches by answering a plain-text hop.
bool redirectsMayUsePlainHttp(std::string_view url);

}  // namespace hxd::platform
