#pragma once
// Counts what other threads report (a pass of a periodic task, a request to a fake),
// keeping the time of each, so that a test can wait for the count it needs and judge
// the spacing.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace hxd::test {

class EventCounter {
 public:
  using clock = std::chrono::steady_clock;

  void tick() {
    {
      std::lock_guard lock(mu_);
      times_.push_back(clock::now());
    }
    changed_.notify_all();
  }

  std::size_t count() const {
    std::lock_guard lock(mu_);
    return times_.size();
  }

  std::vector<clock::time_point> times() const {
    std::lock_guard lock(mu_);
    return times_;
  }

  // True once `count` events have been reported; false when `limit` passed first.
  bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return times_.size() >= count; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<clock::time_point> times_;
};

}  // namespace hxd::test
