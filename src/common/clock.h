#pragma once

// Steady time and waiting, behind an interface so that rate limits and retry delays can be tested
// on a fake clock whose sleeps return at once.

#include <chrono>

namespace quorlet {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;

  // Returns once `deadline` has passed (at once when it already has).
  virtual void sleepUntil(TimePoint deadline) = 0;

  void sleepFor(Duration duration) { sleepUntil(now() + duration); }
};

// The process's steady clock; sleeping blocks the calling thread. Keeps no state, so one instance
// may serve every thread.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  void sleepUntil(TimePoint deadline) override;
};

}  // namespace quorlet
