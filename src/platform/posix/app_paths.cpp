#include "platform/app_paths.hpp"

namespace hxd::platform {

// Programs here are found by their install places and the search path alone.
std::vector<std::string> registeredAppPaths(std::string_view) { return {}; }

}  // namespace hxd::platform
