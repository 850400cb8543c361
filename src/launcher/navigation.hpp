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

namespace hxd::launcher {

// The connection, published once when it is open; read by navigation tasks.
// A reader sees either nothing or the complete connection.
class ConnectionHolder {
 public:
  void publish(std::shared_ptr<cdp::cdp> connection) {
    std::lock_guard lock(mu);
    held_ = std::move(connection);
  }
  std::shared_ptr<cdp::cdp> get() const {
    std::lock_guard lock(mu);
    return held_;
  }

 private:
  mutable std::mutex mu;
  std::shared_ptr<cdp::cdp> held_;
};

class Navigator {
 public:
  Navigator(const ConnectionHolder& holder, const supervise::mainWindow& window,
            std::chrono::milliseconds limit = std::chrono::seconds(15),
            std::chrono::milliseconds spacing = std::chrono::milliseconds(150))
      : holder_(holder), window_(window), limit_(limit), spacing_(spacing) {}

  // Returns at once; the navigation runs on a task of its own.
  void navigate(std::string address);

 private:
  void run(std::int64_t ticket, const std::string& address) const;

  const ConnectionHolder& holder_;
  const supervise::mainWindow& window_;
  const std::chrono::milliseconds limit_;
  const std::chrono::milliseconds spacing_;
  std::atomic<std::int64_t> counter_{0};
};

}  // namespace hxd::launcher
