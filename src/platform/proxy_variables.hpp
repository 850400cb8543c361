#pragma once
// Reading the proxy variables, the same in both builds; which spellings each heeds is
// the build's own.
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"

namespace hxd::platform {

// The value of the first of `names` that is set to something, or empty text. A variable
// set to nothing counts as unset and the search goes on, as libcurl reads them.
std::string firstProxyVariable(const EnvironmentLookup& lookup, std::initializer_list<std::string_view> names);

}  // namespace hxd::platform
