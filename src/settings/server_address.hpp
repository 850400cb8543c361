#pragma once
// Validation and normalisation of the server address a user types.
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace hxd::settings {

util::Result<std::string> normalizeTargetURL(std::string_view typed);
std::string originOf(std::string_view address);
std::string hostOf(std::string_view address);
// The port the address names; 0 when it names none (its scheme's default then) or is no URL.
int portOf(std::string_view address);

}  // namespace hxd::settings
