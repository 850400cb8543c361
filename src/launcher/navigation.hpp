#pragma once
// The navigation callback: sends the main window to a new address on a task of its
// own, so the caller (the settings service) returns at once. Of overlapping requests
// only the latest keeps trying.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cdp/connection.hpp"
#include "supervise/main_window.hpp"
#include "util/stop.hpp"
#include "util/task_group.hpp"

namespace hxd::launcher {

// The connection, published once when it is open; read by navigation tasks.
// A reader sees either nothing or the complete connection.
class ConnectionHolder {
 public:
  void publish(std::shared_ptr<cdp::cdp> connection) {
    std::lock_guard lock(mu_);
    held_ = std::move(connection);
  }
  std::shared_ptr<cdp::cdp> get() const {
    std::lock_guard lock(mu_);
    return held_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<cdp::cdp> held_;
};

struct NavigatorTuning {
  // How long one request keeps trying, and how long it waits between tries.
  std::chrono::milliseconds limit = std::chrono::seconds(15);
  std::chrono::milliseconds spacing = std::chrono::milliseconds(150);
  // Test-only shutdown path: with a stoppable token the tasks end once stop is
  // requested, and the navigator's end joins them.
  util::StopToken stop;
};

class Navigator {
 public:
  Navigator(const ConnectionHolder& holder, supervise::mainWindow& window, NavigatorTuning tuning = {})
      : holder_(holder), window_(window), tuning_(std::move(tuning)), tasks_(tuning_.stop) {}
  Navigator(const Navigator&) = delete;
  Navigator& operator=(const Navigator&) = delete;

  // Returns at once, the window's destination set; the navigation runs on a task of its
  // own. Until the main window is attached and the browser accepts the address, the task
  // tries again every `spacing`; after `limit` it gives up with "主窗口导航失败（超时）:
  // <address>" on standard error. A destination the browser could not reach, or gave up
  // on, is forgotten.
  void navigate(std::string address);

 private:
  void run(std::int64_t ticket, const std::string& address) const;

  const ConnectionHolder& holder_;
  supervise::mainWindow& window_;
  const NavigatorTuning tuning_;
  std::atomic<std::int64_t> counter_{0};
  // Under a stoppable token the navigator's end waits for its tasks; they end on their
  // own (done or given up) or at the stop request.
  util::TaskGroup tasks_;
};

}  // namespace hxd::launcher
