#pragma once

// A clock for tests: time stands still until someone sleeps, and a sleep moves time on to its
// deadline at once. Every sleep is recorded. The calendar time starts at kWallStart and moves
// with the steady time. Safe for concurrent use: sleepers on many threads share one time, which
// only moves forwards.

#include <vector>

#include "common/clock.h"
#include "common/thread_annotations.h"

namespace quorlet::test {

class FakeClock final : public Clock {
 public:
  // 2026-01-01T00:00:00Z
  static constexpr WallTimePoint kWallStart{std::chrono::seconds(1767225600)};

  TimePoint now() const override {
    MutexLock lock(mutex_);
    return now_;
  }

  WallTimePoint wallNow() const override {
    MutexLock lock(mutex_);
    return kWallStart + std::chrono::duration_cast<WallTimePoint::duration>(now_ - kStart);
  }

  void sleepUntil(TimePoint deadline) override {
    MutexLock lock(mutex_);
    sleeps_.push_back(deadline > now_ ? deadline - now_ : Duration::zero());
    if (deadline > now_) now_ = deadline;
  }

  void advance(Duration by) {
    MutexLock lock(mutex_);
    now_ += by;
  }

  // How long each sleep was asked to last, in order.
  std::vector<Duration> sleeps() const {
    MutexLock lock(mutex_);
    return sleeps_;
  }

 private:
  static constexpr TimePoint kStart{std::chrono::hours(1)};

  mutable Mutex mutex_;
  TimePoint now_ QUORLET_GUARDED_BY(mutex_) = kStart;
  std::vector<Duration> sleeps_ QUORLET_GUARDED_BY(mutex_);
};

}  // namespace quorlet::test
