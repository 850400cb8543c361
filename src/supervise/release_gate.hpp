#pragma once
// The release of a held target once its preparation is through. Its commands go out
// together, in order, and the gate opens when every reply it waits for has come, whatever
// each says: the watcher waits for no target, and a target whose browser side does not
// answer holds up only itself, until its replies time out.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "cdp/connection.hpp"

namespace hxd::supervise {

class ReleaseGate : public std::enable_shared_from_this<ReleaseGate> {
 public:
  // `release` runs once, on whichever thread delivers the last awaited reply (the
  // connection's, or the caller of `allSent`): it may `send`, never `call`.
  static std::shared_ptr<ReleaseGate> make(std::function<void()> release) {
    return std::shared_ptr<ReleaseGate>(new ReleaseGate(std::move(release)));
  }

  // A reply handler that the release waits for; `then` sees the reply first.
  cdp::ReplyHandler waitFor(std::function<void(const util::Result<std::string>&)> then = {}) {
    outstanding_.fetch_add(1, std::memory_order_relaxed);
    return [gate = shared_from_this(), then = std::move(then)](util::Result<std::string> reply) {
      if (then) then(reply);
      gate->arrive();
    };
  }

  // Every command the release waits for has been sent.
  void allSent() { arrive(); }

 private:
  explicit ReleaseGate(std::function<void()> release) : release_(std::move(release)) {}

  void arrive() {
    if (outstanding_.fetch_sub(1, std::memory_order_acq_rel) == 1) release_();
  }

  std::atomic<int> outstanding_{1};  // allSent's
  std::function<void()> release_;
};

}  // namespace hxd::supervise
