#pragma once

// A clock for tests: time stands still until someone sleeps, and a sleep moves time on to its
// deadline at once. Every sleep is recorded. Safe for concurrent use: sleepers on many threads
// share one time, which only moves forwards.

#include <mutex>
#include <vector>

#include "common/clock.h"

namespace quorlet::test {

class FakeClock final : public Clock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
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
  mutable std::mutex mutex_;  // guards now_ and sleeps_
  TimePoint now_{std::chrono::hours(1)};
  std::vector<Duration> sleeps_;
};

}  // namespace quorlet::test
