#pragma once
// A table keyed by text that holds at most `capacity` entries (at least one): writing a key makes it the
// newest, and a write beyond the capacity forgets the oldest entry. No locking of its own.
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace hxd::supervise {

template <typename V>
class OldestFirstTable {
 public:
  explicit OldestFirstTable(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

  const V* find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }

  // The entry for `key`, created empty when absent, now the newest.
  V& touch(const std::string& key) {
    if (auto it = index_.find(key); it != index_.end()) {
      order_.splice(order_.end(), order_, it->second);
      return it->second->second;
    }
    while (index_.size() >= capacity_) {
      index_.erase(order_.front().first);
      order_.pop_front();
    }
    order_.emplace_back(key, V{});
    index_.emplace(key, std::prev(order_.end()));
    return order_.back().second;
  }

  std::optional<V> take(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    V v = std::move(it->second->second);
    order_.erase(it->second);
    index_.erase(it);
    return v;
  }

  std::size_t size() const { return index_.size(); }

 private:
  using Entry = std::pair<std::string, V>;
  std::size_t capacity_;
  std::list<Entry> order_;
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

}  // namespace hxd::supervise
