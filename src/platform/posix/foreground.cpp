/*
 * The call does nothing here and returns at once.
 */
#include "platform/foreground.hpp"

namespace hxd::platform {

void allowForegroundHandover() {}

}  // namespace hxd::platform
