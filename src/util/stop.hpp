#pragma once
// The stop request of tasks that do not run for ever: tests end the watcher's tasks and
// the navigation tasks with it, an updater's end its update task. A token that nothing
// can stop (the default) is what production hands the tasks that end with the process.
//
// Sleeping code waits on the token and wakes at the request; code blocked on something
// else (a queue) has the request wake it through a `StopWake`. Not std::stop_token:
// condition_variable_any waits on one through a std::stop_callback, and with GCC 12's
// library for Windows removing a callback while request_stop runs it can block for ever
// (its semaphore waits on an atomic without a futex, and that wait can miss the wake-up).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hxd::util {

namespace detail {
struct StopState {
  std::mutex mu;
  std::condition_variable requestedCv;
  std::atomic<bool> requested = false;  // written under `mu`, read anywhere
  std::vector<const std::function<void()>*> wakes;
};
}  // namespace detail

class StopToken {
 public:
  using clock = std::chrono::steady_clock;

  // A token that nothing can stop.
  StopToken() = default;

  bool stopPossible() const { return state_ != nullptr; }
  bool stopRequested() const { return state_ && state_->requested.load(); }

  // Sleeps until `deadline` (true), or until stop is requested (false, at once). A sleep
  // the system cuts short (Windows counts whole milliseconds, the fraction dropped)
  // sleeps on: the clock has the last word.
  bool sleepUntil(clock::time_point deadline) const {
    if (!state_) {
      while (clock::now() < deadline) std::this_thread::sleep_until(deadline);
      return true;
    }
    std::unique_lock lock(state_->mu);
    return !state_->requestedCv.wait_until(lock, deadline, [&] { return state_->requested.load(); });
  }
  bool sleepFor(clock::duration d) const { return sleepUntil(clock::now() + d); }

 private:
  friend class StopSource;
  friend class StopWake;
  explicit StopToken(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::StopState> state_;
};

// The owner of a stop request, which hands tokens to the tasks it may stop.
class StopSource {
 public:
  StopSource() : state_(std::make_shared<detail::StopState>()) {}
  StopSource(const StopSource&) = delete;
  StopSource& operator=(const StopSource&) = delete;

  StopToken token() const { return StopToken(state_); }

  // Wakes every sleeper and calls every live `StopWake`; later calls do nothing.
  void requestStop() {
    {
      std::lock_guard lock(state_->mu);
      if (state_->requested.exchange(true)) return;
      for (const auto* wake : state_->wakes) (*wake)();
    }
    state_->requestedCv.notify_all();
  }

 private:
  std::shared_ptr<detail::StopState> state_;
};

// While it lives, a stop request calls `wake`, for a task that waits on something other
// than the token: `wake` wakes that wait, whose condition then looks at stopRequested().
// A request made before it was made does not call it. The request calls it holding the
// token's lock, so no call is under way once the StopWake's end returns; `wake` may take
// a lock of its own, so long as no thread holding that lock makes or ends a StopWake.
class StopWake {
 public:
  StopWake(const StopToken& stop, std::function<void()> wake) : state_(stop.state_), wake_(std::move(wake)) {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    state_->wakes.push_back(&wake_);
  }
  ~StopWake() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    std::erase(state_->wakes, &wake_);
  }
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

 private:
  std::shared_ptr<detail::StopState> state_;
  const std::function<void()> wake_;
};

}  // namespace hxd::util
