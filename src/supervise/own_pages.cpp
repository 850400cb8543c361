/*
 * Keeps a one-way flag: expect sets it for a non-empty origin, and the first address seen off that
 * origin clears it for good.
 */
#include "supervise/own_pages.hpp"

#include "util/origin.hpp"

namespace hxd::supervise {

void OwnPages::expect(std::string settingsOrigin, bool startsOwn) {
  origin_ = std::move(settingsOrigin);
  only_.store(startsOwn && !origin_.empty(), std::memory_order_release);
}

void OwnPages::see(std::string_view url) {
  if (only_.load(std::memory_order_relaxed) && !util::onOrigin(url, origin_)) {
    only_.store(false, std::memory_order_release);
  }
}

}  // namespace hxd::supervise
