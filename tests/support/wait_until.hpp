#pragma once
// Polls a condition that no signal announces, for tests that watch another thread or
// process change something.
#include <chrono>
#include <thread>

namespace hxd::test {

// True as soon as `pred` holds; false when it still does not after `limit`.
template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10),
               std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(every);
  }
  return pred();
}

}  // namespace hxd::test
