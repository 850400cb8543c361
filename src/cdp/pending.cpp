/*
 * Waiting commands live in a map by id, while a queue of deadline and id pairs gives their expiry
 * order. Taking an entry by id or by its written flag leaves its pair behind in the queue; pruning
 * drops such stale pairs later, so removal never has to search the queue.
 */
#include "cdp/pending.hpp"

#include <algorithm>

namespace hxd::cdp {

namespace {
// Below this many ids in `order_` a full sweep is not worth it.
constexpr std::size_t sweepFloor = 1024;
}  // namespace

void PendingTable::add(long long id, Entry e, clock::time_point deadline) {
  byId_.emplace(id, std::move(e));
  order_.emplace_back(deadline, id);
}

// The pointer survives later adds, since a rehash moves no elements, but not the entry's removal.
PendingTable::Entry* PendingTable::find(long long id) {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &it->second;
}

std::optional<PendingTable::Entry> PendingTable::take(long long id) {
  auto node = byId_.extract(id);
  if (!node) return std::nullopt;
  prune();
  return std::move(node.mapped());
}

std::vector<PendingTable::Entry> PendingTable::takeExpired(clock::time_point now) {
  std::vector<Entry> expired;
  while (!order_.empty() && order_.front().first <= now) {
    // An id answered earlier extracts an empty node, so only its stale pair goes.
    if (auto node = byId_.extract(order_.front().second)) expired.push_back(std::move(node.mapped()));
    order_.pop_front();
  }
  return expired;
}

std::vector<PendingTable::Entry> PendingTable::takeWritten() {
  std::vector<Entry> written;
  for (auto it = byId_.begin(); it != byId_.end();) {
    if (it->second.written) {
      written.push_back(std::move(it->second));
      it = byId_.erase(it);
    } else {
      ++it;
    }
  }
  prune();
  return written;
}

std::optional<PendingTable::clock::time_point> PendingTable::nextDeadline() {
  prune();
  if (order_.empty()) return std::nullopt;
  return order_.front().first;
}

void PendingTable::prune() {
  while (!order_.empty() && !byId_.contains(order_.front().second)) order_.pop_front();
  // A slow command at the front keeps the answered ones behind it; sweep those out.
  if (order_.size() > sweepFloor && order_.size() > 2 * byId_.size()) {
    // With 1500 pairs and 700 waiting, 1500 exceeds both 1024 and 1400, so the sweep runs and
    // leaves 700.
    std::erase_if(order_, [this](const auto& item) { return !byId_.contains(item.second); });
  }
}

}  // namespace hxd::cdp
