#pragma once
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace hxd::browser {

// The browser executable to start: the explicit path, else the one named by the
// environment (HALVIX_CHROME, as start-up read it), else the usual install locations,
// else the first known name on the executable search path. Either path, when given,
// decides: a missing file is an error then.
util::Result<std::string> findChrome(std::string_view explicitPath, std::string_view fromEnvironment);

}  // namespace hxd::browser
