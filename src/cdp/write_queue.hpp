#pragma once
// The frames of one connection on their way out, oldest first: the oldest is the one
// being written, the others wait behind it. Not thread-safe: the connection touches it
// from its I/O thread only.
#include <deque>
#include <string>

namespace hxd::cdp {

class WriteQueue {
 public:
  struct Frame {
    long long id;
    std::string text;
  };

  // Queues a frame; true when it is the only one, so that its write is to start now.
  bool push(Frame frame);

  // The frame being written.
  const Frame& front() const { return frames_.front(); }

  // The write of the front frame has ended: drops it and returns its id.
  long long pop();
  bool empty() const { return frames_.empty(); }

 private:
  std::deque<Frame> frames_;
};

}  // namespace hxd::cdp
