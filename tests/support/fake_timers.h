#pragma once

// A timer queue for tests, on a FakeClock. Automatic (the default): a timer runs as soon as it is
// set, after a sleep on the clock to its moment, so that retry waits show up in the clock's
// sleeps() and cost no real time. A timer set while another runs on the same thread waits until
// that one returns, so chains of retries do not nest. Manual: timers wait until the test runs
// them with runDue() or runNext(). Safe for concurrent use.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/thread_annotations.h"
#include "flow/timer_queue.h"
#include "support/fake_clock.h"

namespace quorlet::test {

class FakeTimers final : public TimerQueue {
 public:
  enum class Mode { Automatic, Manual };

  explicit FakeTimers(FakeClock& clock, Mode mode = Mode::Automatic) : clock_(clock), mode_(mode) {}

  void runAt(Clock::TimePoint when, Task task) override {
    {
      MutexLock lock(mutex_);
      timers_.push_back(Timer{when, order_++, std::move(task)});
    }
    if (mode_ == Mode::Manual || running_) return;
    running_ = true;
    while (runNext()) {
    }
    running_ = false;
  }

  // Manual mode: moves the clock to the earliest timer and runs it; false when none is set.
  bool runNext() {
    auto timer = takeEarliest(std::nullopt);
    if (!timer) return false;
    clock_.sleepUntil(timer->when);
    timer->task();
    return true;
  }

  // Manual mode: runs every timer due at the clock's time, without moving the clock.
  void runDue() {
    while (auto timer = takeEarliest(clock_.now())) timer->task();
  }

  size_t pending() const {
    MutexLock lock(mutex_);
    return timers_.size();
  }

  // The moment of the earliest timer set, if any.
  std::optional<Clock::TimePoint> next() const {
    MutexLock lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    return std::min_element(timers_.begin(), timers_.end(), earlier)->when;
  }

 private:
  struct Timer {
    Clock::TimePoint when;
    uint64_t order;
    Task task;
  };

  static bool earlier(const Timer& a, const Timer& b) {
    return a.when != b.when ? a.when < b.when : a.order < b.order;
  }

  std::optional<Timer> takeEarliest(std::optional<Clock::TimePoint> dueBy) {
    MutexLock lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    auto it = std::min_element(timers_.begin(), timers_.end(), earlier);
    if (dueBy && it->when > *dueBy) return std::nullopt;
    Timer timer = std::move(*it);
    timers_.erase(it);
    return timer;
  }

  FakeClock& clock_;
  const Mode mode_;
  mutable Mutex mutex_;
  std::vector<Timer> timers_ QUORLET_GUARDED_BY(mutex_);
  uint64_t order_ QUORLET_GUARDED_BY(mutex_) = 0;
  // Whether this thread is running timers already (automatic mode).
  static inline thread_local bool running_ = false;
};

}  // namespace quorlet::test
