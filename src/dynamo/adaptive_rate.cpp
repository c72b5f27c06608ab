#include "dynamo/adaptive_rate.h"

#include <algorithm>
#include <cmath>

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
    : clock_(clock),
      rate_(clock.now()),
      bucket_(std::make_shared<WaitingBucket>(rate_.fillRate(), std::max(rate_.fillRate(), 1.0),
                                              clock, timers)) {}

void AdaptiveRateLimiter::follow(const std::function<void(AdaptiveRate&)>& change) {
  bucket_->setRate([&] {
    change(rate_);
    if (rate_.limiting()) limiting_.store(true, std::memory_order_release);
    return WaitingBucket::Rate{rate_.fillRate(), std::max(rate_.fillRate(), 1.0)};
  });
}

void AdaptiveRateLimiter::whenReady(TimerQueue::Task send) {
  if (!limiting_.load(std::memory_order_acquire)) {
    send();
    return;
  }
  bucket_->whenReady(1, std::move(send));
}

void AdaptiveRateLimiter::onAnswer(bool throttled) {
  const Clock::TimePoint now = clock_.now();
  follow([&](AdaptiveRate& rate) { rate.onAnswer(now, throttled); });
}

void AdaptiveRateLimiter::onThrottle() {
  const Clock::TimePoint now = clock_.now();
  follow([&](AdaptiveRate& rate) { rate.onThrottle(now); });
}

}  // namespace quorlet
