#pragma once
// The DevTools session of the main application window: set by the target watcher,
// read by the launcher's navigation tasks.
#include <mutex>
#include <string>

namespace hxd::supervise {

class mainWindow {
 public:
  void set(std::string sessionId) {
    std::lock_guard lock(mu);
    session = std::move(sessionId);
  }
  // Empty until the main window's target has attached.
  std::string get() const {
    std::lock_guard lock(mu);
    return session;
  }

 private:
  mutable std::mutex mu;
  std::string session;
};

}  // namespace hxd::supervise
