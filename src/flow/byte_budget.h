#pragma once

// A bound in bytes on what one stretch of the pipeline holds (pages waiting to be decoded, items
// waiting for or in a lookup). A producer acquires an estimate of a unit's size before handing it
// on; whoever frees the unit releases the same amount. The count-bounded queues stay in place;
// this bounds the same units by their size as well, whatever the size of the items.
//
// A unit larger than the whole budget is admitted as soon as nothing else is held, so it slows the
// pipeline down to one unit at a time but never stops it.
//
// With a slack, a producer that had to wait is let in again only once that much is free beyond its
// own unit, not as soon as the unit fits: otherwise, with the budget full, every unit released
// wakes the producer for exactly one more, and the two threads hand over once per unit. Everything
// held is released without the waiting producer's help (by the stages after it), so the wait always
// ends.
//
// Safe for concurrent use.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/thread_annotations.h"

namespace quorlet {

class ByteBudget {
 public:
  // `slack`: see above; 0 lets a waiting producer in as soon as its unit fits.
  explicit ByteBudget(std::size_t limit, std::size_t slack = 0)
      : limit_(limit), slack_(std::min(slack, limit)) {}

  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Waits until `bytes` fit under the limit, or nothing is held. False, holding nothing, once the
  // budget is closed.
  bool acquire(std::size_t bytes);

  // As acquire, but waits at most `timeout` (none: not at all).
  enum class Acquired { Yes, TimedOut, Closed };
  Acquired acquireFor(std::size_t bytes, std::chrono::milliseconds timeout);

  // Holds `bytes` at once, over the limit if need be: for units that must not wait, because what
  // they hold is given back only once they go on.
  void force(std::size_t bytes) { settle(0, bytes); }

  // Gives back what an acquire took; never waits.
  void release(std::size_t bytes);

  // Turns `held` bytes taken by an earlier acquire into `actual`, without waiting: a reservation
  // made for a unit's worst case is settled once its real size is known. A unit larger than its
  // reservation is held in full at once, so the budget is exceeded by at most the estimate's
  // error, never deadlocked by holders that each wait for a little more.
  void settle(std::size_t held, std::size_t actual);

  // Wakes every waiting acquire and makes every later one fail: the pipeline is stopping.
  void close();

  std::size_t limit() const { return limit_; }
  std::size_t held() const;
  // The most bytes held at any one time so far.
  std::size_t peak() const;
  // How many acquires are waiting now.
  int waiting() const;

 private:
  // Without a deadline: waits as long as it takes.
  Acquired acquireUntil(std::size_t bytes,
                        std::optional<std::chrono::steady_clock::time_point> deadline);

  const std::size_t limit_;
  const std::size_t slack_;
  mutable Mutex mutex_;
  std::condition_variable released_;
  std::size_t held_ QUORLET_GUARDED_BY(mutex_) = 0;
  std::size_t peak_ QUORLET_GUARDED_BY(mutex_) = 0;
  bool closed_ QUORLET_GUARDED_BY(mutex_) = false;
  int waiting_ QUORLET_GUARDED_BY(mutex_) = 0;  // acquires waiting on released_
  // The fewest free bytes that let one of the waiting acquires in; checked by release so that it
  // wakes them only then. Reset when they are woken; each sets it again as it goes back to wait.
  std::size_t wanted_ QUORLET_GUARDED_BY(mutex_) = SIZE_MAX;
};

}  // namespace quorlet
