#pragma once

// The rate limiter of one worker: a bucket of at most `limit` tokens, computed from the clock.
// The bucket starts empty; at each whole tick since the start it is refilled to exactly `limit`
// (tokens left over from the tick before are not added to). So the first token comes one tick
// after the start, an idle worker finds at most `limit` tokens waiting, and no more than `limit`
// are taken within one tick. The worker takes one token before each request.
//
// Owned and used by one thread; not safe for concurrent use.

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/clock.h"

namespace quorlet {

class RateLimiter {
 public:
  static constexpr Clock::Duration kTick = std::chrono::seconds(1);

  // A limit below 1 is raised to 1, so that the worker is never left without tokens.
  RateLimiter(int64_t limit, Clock& clock, Clock::Duration tick = kTick);

  // Takes a token, sleeping on the clock until the next tick while the bucket is empty.
  void take();

  // Takes a token if the bucket holds one at `now` and returns none; otherwise takes nothing and
  // returns the time at which the next token comes. Never waits.
  std::optional<Clock::TimePoint> tryTake(Clock::TimePoint now);

 private:
  // Refills the bucket if a tick has passed since the last refill.
  void refill(Clock::TimePoint now);

  const int64_t limit_;
  Clock& clock_;
  const Clock::Duration tick_;
  const Clock::TimePoint start_;
  int64_t ticksSeen_ = 0;  // whole ticks from start_ to the last refill
  int64_t tokens_ = 0;
};

}  // namespace quorlet
