#pragma once
// A steady-clock ticker for periodic tasks: ticks fall on start + k * period; a pass
// that overruns delays the next tick (it comes at once) and further missed ticks are
// dropped, never queued up.
#include <algorithm>
#include <chrono>
#include <stop_token>
#include <thread>

#include "util/stop_wait.hpp"

namespace hxd::util {

class Ticker {
 public:
  using clock = std::chrono::steady_clock;
  explicit Ticker(clock::duration period) : period_(period), next_(clock::now() + period) {}

  // Sleeps until the next tick. A sleep can end before its time (on Windows it counts
  // whole milliseconds, the fraction dropped), so the clock has the last word.
  void wait() {
    auto now = clock::now();
    while (now < next_) {
      std::this_thread::sleep_until(next_);
      now = clock::now();
    }
    advance(now);
  }

  // Sleeps until the next tick or until `stop` is requested; false in the latter case.
  bool wait(const std::stop_token& stop) {
    if (!stop.stop_possible()) {
      wait();
      return true;
    }
    if (!sleepUntilUnlessStopped(stop, next_)) return false;
    advance(std::max(clock::now(), next_));
    return true;
  }

 private:
  // Skips every tick that has already passed; the following tick stays on the grid.
  void advance(clock::time_point now) {
    auto behind = (now - next_) / period_;
    next_ += period_ * (behind + 1);
  }

  clock::duration period_;
  clock::time_point next_;
};

}  // namespace hxd::util
