/*
 * Waits for the browser on a detached thread and publishes the outcome to other threads.
 */
#include "launcher/browser_process.hpp"

#include "platform/threads.hpp"

namespace hxd::launcher {

void BrowserProcess::startExitWaiter(std::function<void()> onExit) {
  // The detached thread captures this, so the object must outlive it.
  platform::startThread("hxd-exit-wait", [this, onExit = std::move(onExit)] {
    util::Status r = process_->wait();
    {
      std::lock_guard lock(mu_);
      result_ = std::move(r);
    }
    // Fired after the result is stored, so whoever sees the exit can read it.
    exited_.fire();
    onExit();
  }).detach();
}

util::Status BrowserProcess::exitResult() const {
  std::lock_guard lock(mu_);
  return result_;
}

}  // namespace hxd::launcher
