#pragma once
// Interrupt and termination requests (Ctrl+C, SIGTERM, a hang-up of the terminal; on
// Windows console close, log-off and shut-down) delivered as calls on a thread of their
// own.
#include <functional>

#include "util/error.hpp"

namespace hxd::platform {

// Registers `onSignal`; it is called once per request received, never from a signal
// handler. Call once per process. An error when the requests cannot be caught: they
// then end the process the system's way, without stopping the browser first.
util::Status watchExitSignals(std::function<void()> onSignal);

}  // namespace hxd::platform
