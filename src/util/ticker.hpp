#pragma once
// A steady-clock ticker for periodic tasks: ticks fall on start + k * period; a pass
// that overruns delays the next tick (it comes at once) and further missed ticks are
// dropped, never queued up.
#include <algorithm>
#include <chrono>

#include "util/stop.hpp"

namespace hxd::util {

class Ticker {
 public:
  using clock = std::chrono::steady_clock;

  // Where a ticker reads the time and waits for it: the steady clock, or a test's own.
  class Time {
   public:
    virtual clock::time_point now() const = 0;
    // Returns once `t` has come (true) or once `stop` is requested (false).
    virtual bool sleepUntil(clock::time_point t, const StopToken& stop) const = 0;

   protected:
    ~Time() = default;
  };
  static const Time& steadyTime() {
    struct Steady final : Time {
      clock::time_point now() const override { return clock::now(); }
      bool sleepUntil(clock::time_point t, const StopToken& stop) const override { return stop.sleepUntil(t); }
    };
    static const Steady steady{};
    return steady;
  }

  explicit Ticker(clock::duration period, const Time& time = steadyTime())
      : period_(period), time_(time), next_(time.now() + period) {}

  // Sleeps until the next tick; false once `stop` is requested.
  bool wait(const StopToken& stop) {
    if (!time_.sleepUntil(next_, stop)) return false;
    // Skips every tick that has already passed; the following tick stays on the grid.
    const auto behind = (std::max(time_.now(), next_) - next_) / period_;
    next_ += period_ * (behind + 1);
    return true;
  }

 private:
  const clock::duration period_;
  const Time& time_;
  clock::time_point next_;
};

}  // namespace hxd::util
