#pragma once
// Bringing the main window to the front, for a later start of the client on the same
// profile that hands over to this one (the settings service's activate callback).
#include "launcher/navigation.hpp"
#include "supervise/main_window.hpp"
#include "util/error.hpp"

namespace hxd::launcher {

// Activates the main window's target browser-wide, then asks its page, on its own
// session, to come forward. An error with the settings service's "not ready" text while
// there is no connection or no main window yet; the browser's error when it refuses.
util::Status bringToFront(const ConnectionHolder& holder, const supervise::mainWindow& window);

}  // namespace hxd::launcher
