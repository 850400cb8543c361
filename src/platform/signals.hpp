#pragma once
// Interrupt and termination requests (Ctrl+C, SIGTERM, a hang-up of the terminal; on
// Windows console close, log-off and shut-down) delivered as calls on a thread of their
// own.
#include <functional>

namespace hxd::platform {

// Registers `onSignal`; it is called once per request received, never from a signal
// handler. Call once per process.
void watchExitSignals(std::function<void()> onSignal);

}  // namespace hxd::platform
