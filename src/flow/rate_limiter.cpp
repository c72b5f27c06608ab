#include "flow/rate_limiter.h"

#include <algorithm>

namespace quorlet {

RateLimiter::RateLimiter(int64_t limit, Clock& clock, Clock::Duration tick)
    : limit_(std::max<int64_t>(limit, 1)), clock_(clock), tick_(tick), start_(clock.now()) {}

void RateLimiter::refill(Clock::TimePoint now) {
  const int64_t ticks = now < start_ ? 0 : (now - start_) / tick_;
  if (ticks > ticksSeen_) {
    ticksSeen_ = ticks;
    tokens_ = limit_;
  }
}

std::optional<Clock::TimePoint> RateLimiter::tryTake(Clock::TimePoint now) {
  refill(now);
  if (tokens_ > 0) {
    --tokens_;
    return std::nullopt;
  }
  return start_ + (ticksSeen_ + 1) * tick_;
}

void RateLimiter::take() {
  while (auto next = tryTake(clock_.now())) clock_.sleepUntil(*next);
}

}  // namespace quorlet
