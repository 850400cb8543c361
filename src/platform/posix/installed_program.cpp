#include "platform/installed_program.hpp"

namespace hxd::platform {

// The package manager keeps the version of a packaged copy, which never updates itself.
util::Status noteInstalledVersion(std::string_view, std::string_view) { return {}; }

}  // namespace hxd::platform
