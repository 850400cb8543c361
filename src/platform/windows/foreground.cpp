/*
 * Lets any process bring its window to the foreground.
 */
#include "platform/foreground.hpp"

#include <windows.h>

namespace hxd::platform {

void allowForegroundHandover() { ::AllowSetForegroundWindow(ASFW_ANY); }

}  // namespace hxd::platform
