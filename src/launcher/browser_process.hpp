#pragma once
// The started browser: its process, the tail of its error output, and the result of
// waiting for it, published once by the browser-exit waiter.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "browser/tail_buf.hpp"
#include "platform/process.hpp"
#include "util/signal.hpp"

namespace hxd::launcher {

class BrowserProcess {
 public:
  BrowserProcess(std::shared_ptr<platform::Process> process, std::shared_ptr<browser::tailBuf> tail)
      : process_(std::move(process)), tail_(std::move(tail)) {}

  // Starts the waiter thread; `onExit` runs on it once the browser has ended.
  void startExitWaiter(std::function<void()> onExit);

  // The forced end of the browser (no-op once it has been waited for): POSIX ends its
  // whole process group, Windows its job (its main process alone where it runs in none,
  // whose helpers then quit by themselves).
  void kill() { process_->kill(); }

  bool exited() const { return exited_.fired(); }
  bool waitExitFor(std::chrono::milliseconds limit) { return exited_.waitFor(limit); }

  // The wait's result; only meaningful after the exit.
  util::Status exitResult() const;
  std::string errorTail() const { return tail_->String(); }

 private:
  std::shared_ptr<platform::Process> process_;
  std::shared_ptr<browser::tailBuf> tail_;
  util::Signal exited_;
  mutable std::mutex mu_;
  util::Status result_;
};

}  // namespace hxd::launcher
