#pragma once
// The main application window as the DevTools protocol names it: set by the target
// watcher, read by the launcher's navigation tasks and by bringing the window forward.
#include <mutex>
#include <string>

namespace hxd::supervise {

class mainWindow {
 public:
  void set(std::string sessionId, std::string targetId) {
    std::lock_guard lock(mu);
    session = std::move(sessionId);
    target = std::move(targetId);
  }
  // The session id; empty until the main window's target has attached.
  std::string get() const {
    std::lock_guard lock(mu);
    return session;
  }
  // The target id; empty until then as well.
  std::string targetId() const {
    std::lock_guard lock(mu);
    return target;
  }

 private:
  mutable std::mutex mu;
  std::string session;
  std::string target;
};

}  // namespace hxd::supervise
