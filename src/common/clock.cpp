#include "common/clock.h"

#include <thread>

namespace quorlet {

Clock::TimePoint SystemClock::now() const {
  return std::chrono::steady_clock::now();
}

void SystemClock::sleepUntil(TimePoint deadline) {
  std::this_thread::sleep_until(deadline);
}

}  // namespace quorlet
