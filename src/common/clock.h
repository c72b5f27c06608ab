#pragma once

// Steady time and waiting, behind an interface so that rate limits and retry delays can be tested
// on a fake clock whose sleeps return at once. The same clock also reads the calendar time, for
// what others date (credential expiry), so that one fake clock moves both.

#include <chrono>

namespace quorlet {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  using WallTimePoint = std::chrono::system_clock::time_point;

  virtual TimePoint now() const = 0;

  // The calendar time. The default reads the system's; a fake clock moves it with now().
  virtual WallTimePoint wallNow() const { return std::chrono::system_clock::now(); }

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
