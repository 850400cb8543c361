#include "cdp/write_queue.hpp"

namespace hxd::cdp {

bool WriteQueue::push(Frame frame) {
  frames_.push_back(std::move(frame));
  return frames_.size() == 1;
}

long long WriteQueue::pop() {
  long long id = frames_.front().id;
  frames_.pop_front();
  return id;
}

}  // namespace hxd::cdp
