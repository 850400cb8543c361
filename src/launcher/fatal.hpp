#pragma once
#include "util/error.hpp"

namespace hxd::launcher {

// Start-up failure: "halvix-desktop: <text>" on standard error, the dialog for a user
// without a console, status 1.
[[noreturn]] void fatal(const util::Error& error);

}  // namespace hxd::launcher
