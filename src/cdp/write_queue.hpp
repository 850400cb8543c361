#pragma once
// The frames of one connection on their way out, oldest first: the oldest is the one
// being written, the others wait behind it. Writing stops for good at the first write
// that fails, since a WebSocket whose frame broke off mid-way can carry nothing after
// it: the frames left behind never leave. Not thread-safe: the connection touches it from
// its I/O thread only.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace hxd::cdp {

class WriteQueue {
 public:
  struct Frame {
    long long id;
    std::string text;
  };

  // Queues a frame; true when it is the only one, so that its write is to start now.
  // Not once writing has stopped.
  bool push(Frame frame);

  // The frame being written.
  const Frame& front() const { return frames_.front(); }

  // The write of the front frame succeeded: drops it and returns its id.
  long long pop();
  bool empty() const { return frames_.empty(); }

  // The write of the front frame failed with `cause`: writing stops, and the ids of every
  // frame that now never leaves come back, the failed one first.
  std::vector<long long> stop(util::Error cause);

  // Why writing stopped; null while it goes on.
  const util::Error* stopped() const { return failure_ ? &*failure_ : nullptr; }

 private:
  std::deque<Frame> frames_;
  std::optional<util::Error> failure_;
};

}  // namespace hxd::cdp
