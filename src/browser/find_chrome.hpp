#pragma once
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace hxd::browser {

// The browser executable to start: the explicit path, else $HALVIX_CHROME, else the
// usual install locations, else the first known name on the executable search path.
util::Result<std::string> findChrome(std::string_view explicitPath);

}  // namespace hxd::browser
