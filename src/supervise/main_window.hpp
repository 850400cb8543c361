#pragma once
// The main application window as the DevTools protocol names it: set by the target
// watcher, read by the launcher's navigation tasks and by bringing the window forward.
#include <mutex>
#include <string>

namespace hxd::supervise {

class mainWindow {
 public:
  void set(std::string sessionId, std::string targetId) {
    std::lock_guard lock(mu_);
    session_ = std::move(sessionId);
    target_ = std::move(targetId);
  }
  // The session id; empty until the main window's target has attached.
  std::string get() const {
    std::lock_guard lock(mu_);
    return session_;
  }
  // The target id; empty until then as well.
  std::string targetId() const {
    std::lock_guard lock(mu_);
    return target_;
  }

  // Where the client itself is sending the window, from before the navigation is sent
  // until the window arrives on that address's origin (or the client gives up). A
  // navigation the watcher reads meanwhile may have begun before the client asked: it is
  // brought back to this address, not to the server's root, or it would undo the
  // client's own navigation.
  void headFor(std::string address) {
    std::lock_guard lock(mu_);
    destination_ = std::move(address);
  }
  std::string destination() const {
    std::lock_guard lock(mu_);
    return destination_;
  }
  // Clears the destination when it is still `address`: a later request keeps its own.
  void forget(const std::string& address) {
    std::lock_guard lock(mu_);
    if (destination_ == address) destination_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::string session_;
  std::string target_;
  std::string destination_;
};

}  // namespace hxd::supervise
