#pragma once

// The request rate of one endpoint under throttling (adaptive_rate = true), in the shape of the
// AWS SDKs' adaptive retry mode: throttles slow down every request to the endpoint together, and
// the rate climbs back once they stop.
//
// Nothing is limited until the first throttle. From then on every request waits for a token of a
// bucket (at most max(rate, 1) tokens) filled at the current rate, which follows the answers:
// - a throttle sets the rate to beta = 0.7 times the rate measured just before it (or times the
//   current rate, when that is lower), and keeps that measured rate as the last maximum;
// - any other answer puts the rate on a cubic curve through the last maximum, which climbs
//   steeply back towards it, flattens there and then probes above it:
//       rate(t) = C (t - K)^3 + max,  C = 0.4,  K = cbrt(max (1 - beta) / C),
//   t being the seconds since the last throttle (so rate(0) = beta max and rate(K) = max);
// - the rate never exceeds twice the measured rate (the bucket never runs far ahead of what the
//   endpoint has just taken) and never falls below 0.5 requests per second.
// The measured rate counts answers over half-second intervals, smoothed (0.8 new, 0.2 old).

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "flow/timer_queue.h"
#include "flow/waiting_bucket.h"

namespace quorlet {

// The arithmetic above, on explicit times. Not thread-safe: AdaptiveRateLimiter guards it.
class AdaptiveRate {
 public:
  explicit AdaptiveRate(Clock::TimePoint start) : start_(start) {}

  // An answer of the endpoint arrived at `now`; `throttled` when it was a throttle.
  void onAnswer(Clock::TimePoint now, bool throttled);
  // A throttle that is not an answer of its own: keys a BatchGetItem left unprocessed.
  void onThrottle(Clock::TimePoint now);

  bool limiting() const { return limiting_; }
  double fillRate() const { return fillRate_; }  // requests per second, once limiting
  double measuredRate() const { return measured_; }

 private:
  double seconds(Clock::TimePoint time) const;
  void measure(double t);
  void throttle(double t);
  void setFillRate(double rate);

  const Clock::TimePoint start_;
  bool limiting_ = false;
  double measured_ = 0;    // answers per second
  double lastBucket_ = 0;  // start of the half-second interval being counted
  int64_t counted_ = 0;    // answers counted in it
  double lastMax_ = 0;     // the rate measured at the last throttle
  double k_ = 0;           // seconds after the last throttle at which the curve is back there
  double lastThrottle_ = 0;
  double fillRate_ = 0;
};

// The token bucket of one endpoint, shared by every request of its client. Thread-safe. Hold it
// in a shared_ptr: its timers keep only a weak reference, so it may go while one is pending.
class AdaptiveRateLimiter {
 public:
  // `clock` and `timers` must outlive the limiter.
  AdaptiveRateLimiter(Clock& clock, TimerQueue& timers);

  // Runs `send` once a token is free: at once, on the calling thread, while nothing is limited
  // or a token is there; otherwise later, on the timers' thread, in the order asked.
  void whenReady(TimerQueue::Task send);

  void onAnswer(bool throttled);
  void onThrottle();

  // For tests: the current state.
  double fillRate() const { return bucket_->rate(); }
  bool limiting() const { return limiting_.load(std::memory_order_acquire); }

 private:
  // The bucket takes the rate `change` leaves rate_ at (tokens gathered so far count at the old
  // one).
  void follow(const std::function<void(AdaptiveRate&)>& change);

  Clock& clock_;
  // Set once, at the first throttle: until then no request takes the bucket's lock to be sent.
  std::atomic<bool> limiting_{false};

  AdaptiveRate rate_;  // guarded by the bucket's lock: changed only inside its setRate
  // Holds at most max(rate, 1) tokens; its timers keep a weak reference to it.
  const std::shared_ptr<WaitingBucket> bucket_;
};

}  // namespace quorlet
