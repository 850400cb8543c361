#pragma once
// The tasks one owner starts. Nothing stops them in production: each is detached as the
// group takes it and ends with the process. Under a token that can be stopped (tests, an
// updater that goes) the group keeps them and its end joins them: whatever they use must
// outlive the group, and whatever keeps them running (the stop request) must come before
// its end.
#include <mutex>
#include <thread>
#include <vector>

#include "util/stop.hpp"

namespace hxd::util {

class TaskGroup {
 public:
  explicit TaskGroup(const StopToken& stop) : joined_(stop.stopPossible()) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() {
    for (auto& t : tasks_) t.join();
  }

  // Takes a task its owner has just started (through platform::startThread, which names
  // it and reports what escapes it). Safe to call from several threads.
  void add(std::thread task) {
    if (!joined_) {
      task.detach();
      return;
    }
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }

 private:
  const bool joined_;
  std::mutex mu_;
  std::vector<std::thread> tasks_;
};

}  // namespace hxd::util
