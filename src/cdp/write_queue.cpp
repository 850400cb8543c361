/*
 * Holds the frame in flight at the head of a deque until its write ends.
 */
#include "cdp/write_queue.hpp"

namespace hxd::cdp {

bool WriteQueue::push(Frame frame) {
  frames_.push_back(std::move(frame));
  // With one frame already queued the size becomes 2, giving false.
  return frames_.size() == 1;
}

long long WriteQueue::pop() {
  long long id = frames_.front().id;
  frames_.pop_front();
  return id;
}

std::vector<long long> WriteQueue::stop(util::Error cause) {
  failure_ = std::move(cause);
  std::vector<long long> unsent;
  for (const auto& frame : frames_) unsent.push_back(frame.id);
  frames_.clear();
  return unsent;
}

}  // namespace hxd::cdp
