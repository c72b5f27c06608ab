#pragma once

// A bound in bytes on what one stretch of the pipeline holds (pages waiting to be decoded, items
// waiting for or in a lookup). A producer acquires an estimate of a unit's size before handing it
// on; whoever frees the unit releases the same amount. The count-bounded queues stay in place;
// this bounds the same units by their size as well, whatever the size of the items.
//
// A unit larger than the whole budget is admitted as soon as nothing else is held, so it slows the
// pipeline down to one unit at a time but never stops it.
//
// Safe for concurrent use.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quorlet {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}

  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Waits until `bytes` fit under the limit, or nothing is held. False, holding nothing, once the
  // budget is closed.
  bool acquire(std::size_t bytes);

  // Gives back what an acquire took; never waits.
  void release(std::size_t bytes);

  // Wakes every waiting acquire and makes every later one fail: the pipeline is stopping.
  void close();

  std::size_t limit() const { return limit_; }
  std::size_t held() const;
  // The most bytes held at any one time so far.
  std::size_t peak() const;

 private:
  const std::size_t limit_;
  mutable std::mutex mutex_;  // guards held_, peak_ and closed_
  std::condition_variable released_;
  std::size_t held_ = 0;
  std::size_t peak_ = 0;
  bool closed_ = false;
};

}  // namespace quorlet
