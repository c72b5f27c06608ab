#include "dynamo/adaptive_rate.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorlet {
namespace {

constexpr double kBeta = 0.7;
constexpr double kScale = 0.4;
constexpr double kSmoothing = 0.8;
constexpr double kIntervalSeconds = 0.5;
constexpr double kMinFillRate = 0.5;

}  // namespace

double AdaptiveRate::seconds(Clock::TimePoint time) const {
  return std::chrono::duration<double>(time - start_).count();
}

void AdaptiveRate::measure(double t) {
  const double interval = std::floor(t / kIntervalSeconds) * kIntervalSeconds;
  ++counted_;
  if (interval > lastBucket_) {
    const double current = static_cast<double>(counted_) / (interval - lastBucket_);
    measured_ = current * kSmoothing + measured_ * (1 - kSmoothing);
    counted_ = 0;
    lastBucket_ = interval;
  }
}

void AdaptiveRate::throttle(double t) {
  const double base = limiting_ ? std::min(measured_, fillRate_) : measured_;
  lastMax_ = base;
  k_ = std::cbrt(lastMax_ * (1 - kBeta) / kScale);
  lastThrottle_ = t;
  limiting_ = true;
  setFillRate(base * kBeta);
}

void AdaptiveRate::setFillRate(double rate) {
  fillRate_ = std::max(std::min(rate, 2 * measured_), kMinFillRate);
}

void AdaptiveRate::onAnswer(Clock::TimePoint now, bool throttled) {
  const double t = seconds(now);
  measure(t);
  if (throttled) {
    throttle(t);
  } else if (limiting_) {
    setFillRate(kScale * std::pow(t - lastThrottle_ - k_, 3) + lastMax_);
  }
}

void AdaptiveRate::onThrottle(Clock::TimePoint now) {
  throttle(seconds(now));
}

AdaptiveRateLimiter::AdaptiveRateLimiter(Clock& clock, TimerQueue& timers)
    : clock_(clock), timers_(timers), rate_(clock.now()), refilledAt_(clock.now()) {}

double AdaptiveRateLimiter::fillRate() const {
  std::lock_guard lock(mutex_);
  return rate_.fillRate();
}

void AdaptiveRateLimiter::refillLocked(Clock::TimePoint now) {
  const double elapsed = std::chrono::duration<double>(now - refilledAt_).count();
  refilledAt_ = now;
  if (elapsed <= 0) return;
  const double capacity = std::max(rate_.fillRate(), 1.0);
  tokens_ = std::min(capacity, tokens_ + elapsed * rate_.fillRate());
}

void AdaptiveRateLimiter::whenReady(TimerQueue::Task send) {
  if (!limiting_.load(std::memory_order_acquire)) {
    send();
    return;
  }
  std::optional<Clock::TimePoint> drainAt;
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    const Clock::TimePoint now = clock_.now();
    refillLocked(now);
    // Those already waiting go first.
    queued = !waiting_.empty() || tokens_ < 1;
    if (queued) {
      waiting_.push_back(std::move(send));
      drainAt = armLocked(now);
    } else {
      tokens_ -= 1;
    }
  }
  if (queued) {
    setDrainTimer(drainAt);
  } else {
    send();
  }
}

// When the next token will be there, unless a timer is set for then or earlier already; the
// caller sets it once the lock is released.
std::optional<Clock::TimePoint> AdaptiveRateLimiter::armLocked(Clock::TimePoint now) {
  const double missing = std::max(0.0, 1 - tokens_);
  const auto at = now + std::chrono::duration_cast<Clock::Duration>(
                            std::chrono::duration<double>(missing / rate_.fillRate()));
  if (armedAt_ && *armedAt_ <= at) return std::nullopt;
  armedAt_ = at;
  return at;
}

void AdaptiveRateLimiter::setDrainTimer(std::optional<Clock::TimePoint> at) {
  if (!at) return;
  timers_.runAt(*at, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drain();
  });
}

void AdaptiveRateLimiter::drain() {
  std::vector<TimerQueue::Task> ready;
  std::optional<Clock::TimePoint> drainAt;
  {
    std::lock_guard lock(mutex_);
    const Clock::TimePoint now = clock_.now();
    if (armedAt_ && *armedAt_ <= now) armedAt_.reset();
    refillLocked(now);
    while (!waiting_.empty() && tokens_ >= 1) {
      tokens_ -= 1;
      ready.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    if (!waiting_.empty()) drainAt = armLocked(now);
  }
  setDrainTimer(drainAt);
  for (auto& send : ready) send();
}

void AdaptiveRateLimiter::onAnswer(bool throttled) {
  std::optional<Clock::TimePoint> drainAt;
  {
    std::lock_guard lock(mutex_);
    const Clock::TimePoint now = clock_.now();
    // Tokens gathered so far count at the rate they were gathered at.
    refillLocked(now);
    rate_.onAnswer(now, throttled);
    if (rate_.limiting()) limiting_.store(true, std::memory_order_release);
    // A higher rate brings the next token forward.
    if (!waiting_.empty()) drainAt = armLocked(now);
  }
  setDrainTimer(drainAt);
}

void AdaptiveRateLimiter::onThrottle() {
  std::lock_guard lock(mutex_);
  const Clock::TimePoint now = clock_.now();
  refillLocked(now);
  rate_.onThrottle(now);
  limiting_.store(true, std::memory_order_release);
}

}  // namespace quorlet
