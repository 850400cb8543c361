#pragma once
#include <string_view>

namespace hxd::util {
// The client's own version, shown in the banner and compared with published releases.
inline constexpr std::string_view clientVersion = HXD_VERSION;
}  // namespace hxd::util
