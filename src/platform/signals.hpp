#pragma once
// Interrupt and termination requests (Ctrl+C, SIGTERM; on Windows also console close,
// log-off and shut-down) delivered as calls on a thread of their own.
#include <functional>

namespace hxd::platform {

// Registers `onSignal`; it is called once per request received, never from a signal
// handler. Call once per process.
void watchExitSignals(std::function<void()> onSignal);

}  // namespace hxd::platform
