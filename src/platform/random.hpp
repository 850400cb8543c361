#pragma once
// Random bytes from the system's cryptographic generator, for secrets that another local
// program must not be able to guess.
#include <string>

#include "util/error.hpp"

namespace hxd::platform {

// `count` random bytes as lower-case hexadecimal (2 × count characters). An error only
// when the system's generator fails.
util::Result<std::string> randomHex(std::size_t count);

}  // namespace hxd::platform
