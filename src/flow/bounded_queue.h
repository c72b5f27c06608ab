#pragma once

// A blocking queue of fixed capacity that joins two stages of the check pipeline. Producers wait
// while it is full, consumers while it is empty; once closed, consumers drain what is left and then
// receive nothing.
//
// A producer waiting on a full queue is woken once a quarter of it has been taken, not at every
// value taken: otherwise a consumer that keeps up with a producer that is ahead wakes it for one
// value at a time, a thread hand-over per value.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quorlet {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity)
      : capacity_(capacity == 0 ? 1 : capacity),
        lowWater_(capacity_ - std::max<std::size_t>(1, capacity_ / 4)) {}

  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Waits while the queue is full. Returns false (dropping the value) when the queue was closed,
  // which only happens if a producer outlives the closing of its own stage.
  bool push(T value) {
    std::unique_lock lock(mutex_);
    while (!closed_ && items_.size() >= capacity_) {
      ++waitingProducers_;
      notFull_.wait(lock);
      --waitingProducers_;
    }
    if (closed_) return false;
    items_.push_back(std::move(value));
    lock.unlock();
    notEmpty_.notify_one();
    return true;
  }

  // Waits while the queue is empty and open; empty once it is closed and drained.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    const bool wake = roomForProducers();
    lock.unlock();
    if (wake) notFull_.notify_all();
    return value;
  }

  // Moves up to `most` values to the end of `out` at once, waiting while the queue is empty and
  // open. Returns how many were moved: none once the queue is closed and drained.
  std::size_t popSome(std::vector<T>& out, std::size_t most) {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return take(lock, out, most);
  }

  // The same, waiting no longer than `within` (not at all when it is 0 or less): none when the
  // time passed first.
  template <typename Rep, typename Period>
  std::size_t popSomeWithin(std::vector<T>& out, std::size_t most,
                            std::chrono::duration<Rep, Period> within) {
    std::unique_lock lock(mutex_);
    if (!notEmpty_.wait_for(lock, within, [&] { return closed_ || !items_.empty(); })) return 0;
    return take(lock, out, most);
  }

  // Moves up to `most` values to the end of `out` without waiting; returns how many.
  std::size_t tryPopSome(std::vector<T>& out, std::size_t most) {
    return popSomeWithin(out, most, std::chrono::nanoseconds::zero());
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

 private:
  // Moves up to `most` values out with `lock` held, then lets it go and wakes the producers when
  // there is room for them again.
  std::size_t take(std::unique_lock<std::mutex>& lock, std::vector<T>& out, std::size_t most) {
    const std::size_t moved = std::min(most, items_.size());
    for (std::size_t i = 0; i < moved; ++i) {
      out.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    const bool wake = moved > 0 && roomForProducers();
    lock.unlock();
    if (wake) notFull_.notify_all();
    return moved;
  }

  // Called with mutex_ held after values were taken.
  bool roomForProducers() const { return waitingProducers_ > 0 && items_.size() <= lowWater_; }

  const std::size_t capacity_;
  const std::size_t lowWater_;  // producers waiting on a full queue are woken at this size
  std::mutex mutex_;            // guards items_, closed_ and waitingProducers_
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<T> items_;
  bool closed_ = false;
  int waitingProducers_ = 0;
};

}  // namespace quorlet
