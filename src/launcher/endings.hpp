#pragma once
// The six ways a run ends, delivered to the launcher's final wait as one queue.
#include "util/bounded_queue.hpp"

namespace hxd::launcher {

enum class Ending {
  restartRequested,   // an update was installed
  connectionLost,     // the DevTools connection dropped
  mainWindowClosed,   // the watcher's done signal
  browserExited,      // the browser process ended
  exitSignal,         // interrupt or termination request
  supervisionFailed,  // a task that guards the pages failed: the window runs unguarded
};

// Every source only ever try-pushes; one slot per kind is enough for the first to win.
class EndingsQueue : public util::BoundedQueue<Ending> {
 public:
  EndingsQueue() : util::BoundedQueue<Ending>(16) {}
};

}  // namespace hxd::launcher
