#pragma once
// How the supervision tasks wait. Production never stops them; tests hand in a stop
// token so that every task they started ends before the test's fakes go away.
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads.hpp"
#include "util/bounded_queue.hpp"
#include "util/stop_wait.hpp"

namespace hxd::supervise {

// The next item, or nullopt once `stop` is requested. Without a stoppable token this is
// a plain blocking pop; with one, an idle queue is looked at every `poll`.
template <typename T>
std::optional<T> popUnlessStopped(util::BoundedQueue<T>& queue, const std::stop_token& stop,
                                  std::chrono::milliseconds poll) {
  if (!stop.stop_possible()) return queue.pop();
  while (!stop.stop_requested()) {
    if (auto item = queue.popFor(poll)) return item;
  }
  return std::nullopt;
}

// Sleeps for `d`; false when `stop` was requested first.
inline bool sleepUnlessStopped(const std::stop_token& stop, std::chrono::steady_clock::duration d) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(d);
    return true;
  }
  return util::sleepUntilUnlessStopped(stop, std::chrono::steady_clock::now() + d);
}

// The tasks one owner starts. In production they are detached as they start and end
// with the process; with a stoppable token the owner's end waits for the stop request
// and joins them. Each task runs on a thread named `name`, which reports what escapes it.
class TaskGroup {
 public:
  explicit TaskGroup(std::stop_token stop) : stop_(std::move(stop)) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void start(std::string name, std::function<void()> body) {
    std::thread t = platform::startThread(std::move(name), std::move(body));
    if (stop_.stop_possible()) {
      threads_.push_back(std::move(t));
    } else {
      t.detach();
    }
  }

  ~TaskGroup() {
    if (threads_.empty()) return;
    // Returns only once the stop is requested.
    util::sleepUntilUnlessStopped(stop_, std::chrono::steady_clock::time_point::max());
    for (auto& t : threads_) t.join();
  }

 private:
  std::stop_token stop_;
  std::vector<std::thread> threads_;
};

}  // namespace hxd::supervise
