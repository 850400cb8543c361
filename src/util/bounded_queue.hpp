#pragma once
// A bounded blocking FIFO shared by several threads: `push` waits for room, `tryPush`
// drops when full, `pushPastBound` neither waits nor drops, `pop` waits for an item
// (or for a stop request).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "util/stop.hpp"

namespace hxd::util {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

  void push(T item) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return items_.size() < capacity_; });
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
  }

  // False (and the item dropped) when the queue is full at this instant.
  bool tryPush(T item) {
    std::lock_guard lock(mu_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }

  // Puts the item even when the queue is full. For the rare items that must not be lost
  // from a producer that must not wait for the consumer: the bound then holds only for
  // what is pushed otherwise, and the queue grows by as many such items as wait in it.
  void pushPastBound(T item) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
  }

  T pop() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return !items_.empty(); });
    return takeFront(lock);
  }

  // The next item, or nullopt once `stop` is requested (at once when it already was).
  std::optional<T> pop(const StopToken& stop) {
    StopWake wake(stop, [this] {
      std::lock_guard lock(mu_);
      notEmpty_.notify_all();
    });
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return !items_.empty() || stop.stopRequested(); });
    if (stop.stopRequested()) return std::nullopt;
    return takeFront(lock);
  }

  std::optional<T> popFor(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mu_);
    if (!notEmpty_.wait_for(lock, limit, [&] { return !items_.empty(); })) return std::nullopt;
    return takeFront(lock);
  }

  std::optional<T> tryPop() {
    std::unique_lock lock(mu_);
    if (items_.empty()) return std::nullopt;
    return takeFront(lock);
  }

 private:
  T takeFront(std::unique_lock<std::mutex>& lock) {
    T item = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    notFull_.notify_one();
    return item;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<T> items_;
};

}  // namespace hxd::util
