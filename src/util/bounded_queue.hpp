#pragma once
// A bounded blocking FIFO shared by several threads: `push` waits for room, `tryPush`
// drops when full, `pop` waits for an item. `onRoom` lets a non-blocking producer (an
// I/O loop) be told once when room appears instead of blocking its thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace hxd::util {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  std::size_t capacity() const { return capacity_; }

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

  T pop() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return !items_.empty(); });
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

  // Runs `callback` once, on the thread that makes room (or at once when there is
  // room now). The callback must not touch this queue's lock-holding operations
  // synchronously in a way that waits; posting work elsewhere is the intended use.
  void onRoom(std::function<void()> callback) {
    std::unique_lock lock(mu_);
    if (items_.size() < capacity_) {
      lock.unlock();
      callback();
      return;
    }
    roomWaiters_.push_back(std::move(callback));
  }

 private:
  T takeFront(std::unique_lock<std::mutex>& lock) {
    T item = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    std::deque<std::function<void()>> waiters;
    waiters.swap(roomWaiters_);
    lock.unlock();
    for (auto& w : waiters) w();
    return item;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<T> items_;
  std::deque<std::function<void()>> roomWaiters_;
};

}  // namespace hxd::util
