#pragma once

// A clock for tests: time stands still until someone sleeps, and a sleep moves time on to its
// deadline at once. Every sleep is recorded. The calendar time starts at kWallStart and moves
// with the steady time. Safe for concurrent use: sleepers on many threads share one time, which
// only moves forwards.

#include <mutex>
#include <vector>

#include "common/clock.h"

namespace quorlet::test {

class FakeClock final : public Clock {
 public:
  // 2026-01-01T00:00:00Z
  static constexpr WallTimePoint kWallStart{std::chrono::seconds(1767225600)};

  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  WallTimePoint wallNow() const override {
    std::lock_guard lock(mutex_);
    return kWallStart + std::chrono::duration_cast<WallTimePoint::duration>(now_ - kStart);
  }

  void sleepUntil(TimePoint deadline) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(deadline > now_ ? deadline - now_ : Duration::zero());
    if (deadline > now_) now_ = deadline;
  }

  void advance(Duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

  // How long each sleep was asked to last, in order.
  std::vector<Duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  static constexpr TimePoint kStart{std::chrono::hours(1)};

  mutable std::mutex mutex_;  // guards now_ and sleeps_
  TimePoint now_{kStart};
  std::vector<Duration> sleeps_;
};

}  // namespace quorlet::test
