#pragma once
// A payload-less signal that fires (closes) at most once and stays fired. Waiters can
// block on it with or without a limit, or subscribe a callback that runs once on
// firing (at once when it has fired already).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace hxd::util {

class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Fires the signal; later calls do nothing. Returns true for the call that fired it.
  bool fire() {
    std::vector<std::function<void()>> subscribers;
    {
      std::lock_guard lock(mu_);
      if (fired_) return false;
      fired_ = true;
      subscribers.swap(subscribers_);
    }
    cv_.notify_all();
    for (auto& s : subscribers) s();
    return true;
  }

  bool fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

  void wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return fired_; });
  }

  // True when the signal fired within `limit`.
  template <typename Rep, typename Period>
  bool waitFor(std::chrono::duration<Rep, Period> limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return fired_; });
  }

  void subscribe(std::function<void()> callback) {
    {
      std::lock_guard lock(mu_);
      if (!fired_) {
        subscribers_.push_back(std::move(callback));
        return;
      }
    }
    callback();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
  std::vector<std::function<void()>> subscribers_;
};

}  // namespace hxd::util
