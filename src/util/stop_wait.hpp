#pragma once
// Sleeping that a stop request cuts short.
#include <algorithm>
#include <chrono>
#include <stop_token>
#include <thread>

namespace hxd::util {

// Sleeps until `deadline`; false, as soon as it is seen, once `stop` is requested. The
// token is looked at every few milliseconds rather than through a std::stop_callback
// (which condition_variable_any registers): with GCC 12's library on Windows, removing
// a callback while request_stop runs it can block for ever, its semaphore missing the
// wake-up.
inline bool sleepUntilUnlessStopped(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline) {
  constexpr auto poll = std::chrono::milliseconds(2);
  for (;;) {
    if (stop.stop_requested()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_until(deadline - now < poll ? deadline : now + poll);
  }
}

}  // namespace hxd::util
