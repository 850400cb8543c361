#pragma once
// Passing the right to bring a window to the front on to another process.
namespace hxd::platform {

// Windows lets only the process the user last worked with take the foreground: a start
// the user has just made has that right and passes it on here, so the running client's
// browser may bring its window forward. The browser's process is not known to the
// caller, so any process may use the right, until the user's next input. Other systems
// have no such rule; there it does nothing.
void allowForegroundHandover();

}  // namespace hxd::platform
