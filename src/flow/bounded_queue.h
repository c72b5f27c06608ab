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
#include <optional>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"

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
  bool push(T value) QUORLET_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    while (!closed_ && items_.size() >= capacity_) {
      ++waitingProducers_;
      lock.wait(notFull_);
      --waitingProducers_;
    }
    if (closed_) return false;
    items_.push_back(std::move(value));
    lock.unlock();
    notEmpty_.notify_one();
    return true;
  }

  // Waits while the queue is empty and open; empty once it is closed and drained.
  std::optional<T> pop() QUORLET_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    lock.wait(notEmpty_, [&]() QUORLET_REQUIRES(mutex_) { return closed_ || !items_.empty(); });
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
  std::size_t popSome(std::vector<T>& out, std::size_t most) QUORLET_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    lock.wait(notEmpty_, [&]() QUORLET_REQUIRES(mutex_) { return closed_ || !items_.empty(); });
    const Taken taken = takeLocked(out, most);
    lock.unlock();
    return wakeProducers(taken);
  }

  // The same, waiting no longer than `within` (not at all when it is 0 or less): none when the
  // time passed first.
  template <typename Rep, typename Period>
  std::size_t popSomeWithin(std::vector<T>& out, std::size_t most,
                            std::chrono::duration<Rep, Period> within) QUORLET_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!lock.waitFor(notEmpty_, within,
                      [&]() QUORLET_REQUIRES(mutex_) { return closed_ || !items_.empty(); })) {
      return 0;
    }
    const Taken taken = takeLocked(out, most);
    lock.unlock();
    return wakeProducers(taken);
  }

  // Moves up to `most` values to the end of `out` without waiting; returns how many.
  std::size_t tryPopSome(std::vector<T>& out, std::size_t most) {
    return popSomeWithin(out, most, std::chrono::nanoseconds::zero());
  }

  void close() QUORLET_EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      closed_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

 private:
  struct Taken {
    std::size_t moved = 0;
    bool wake = false;  // there is room for the producers again
  };

  // Moves up to `most` values out.
  Taken takeLocked(std::vector<T>& out, std::size_t most) QUORLET_REQUIRES(mutex_) {
    const std::size_t moved = std::min(most, items_.size());
    for (std::size_t i = 0; i < moved; ++i) {
      out.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    return Taken{moved, moved > 0 && roomForProducers()};
  }

  // Once the lock is let go after takeLocked: wakes the producers if there is room for them.
  std::size_t wakeProducers(const Taken& taken) {
    if (taken.wake) notFull_.notify_all();
    return taken.moved;
  }

  // After values were taken.
  bool roomForProducers() const QUORLET_REQUIRES(mutex_) {
    return waitingProducers_ > 0 && items_.size() <= lowWater_;
  }

  const std::size_t capacity_;
  const std::size_t lowWater_;  // producers waiting on a full queue are woken at this size
  Mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<T> items_ QUORLET_GUARDED_BY(mutex_);
  bool closed_ QUORLET_GUARDED_BY(mutex_) = false;
  int waitingProducers_ QUORLET_GUARDED_BY(mutex_) = 0;
};

}  // namespace quorlet
