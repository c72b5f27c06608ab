#include "dynamo/read_unit_limiter.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace quorlet {

double ReadCostEstimates::estimate(ReadKind kind, bool consistent) const {
  // A read costs at least half a unit per 4 KB, rounded up, and twice that strongly consistent;
  // a missing item costs the same as a small one.
  const double least = consistent ? 1.0 : 0.5;
  const auto i = static_cast<std::size_t>(kind);
  std::lock_guard lock(mutex_);
  if (count_[i] == 0) return least;
  return std::max(least, sum_[i] / static_cast<double>(count_[i]));
}

void ReadCostEstimates::observe(ReadKind kind, int64_t count, double units) {
  if (count <= 0) return;
  const auto i = static_cast<std::size_t>(kind);
  std::lock_guard lock(mutex_);
  sum_[i] += units;
  count_[i] += count;
}

ReadUnitLimiter::ReadUnitLimiter(double unitsPerSecond, Clock& clock, TimerQueue& timers)
    : rate_(unitsPerSecond), clock_(clock), timers_(timers), refilledAt_(clock.now()) {}

void ReadUnitLimiter::refillLocked(Clock::TimePoint now) {
  if (now <= refilledAt_) return;
  const double seconds = std::chrono::duration<double>(now - refilledAt_).count();
  tokens_ = std::min(rate_, tokens_ + seconds * rate_);
  refilledAt_ = now;
}

// A read that costs more than the bucket holds goes once the bucket is full.
double ReadUnitLimiter::neededLocked(double units) const {
  return std::min(units, rate_);
}

void ReadUnitLimiter::whenReady(double units, TimerQueue::Task send) {
  std::optional<Clock::TimePoint> at;
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    const Clock::TimePoint now = clock_.now();
    refillLocked(now);
    // Those already waiting go first.
    queued = !waiting_.empty() || tokens_ < neededLocked(units);
    if (queued) {
      waiting_.emplace_back(units, std::move(send));
      at = armLocked(now);
    } else {
      tokens_ -= units;
    }
  }
  if (queued) {
    setTimer(at);
  } else {
    send();
  }
}

void ReadUnitLimiter::settle(double estimate, double actual) {
  std::optional<Clock::TimePoint> at;
  {
    std::lock_guard lock(mutex_);
    const Clock::TimePoint now = clock_.now();
    refillLocked(now);
    tokens_ = std::min(rate_, tokens_ + estimate - actual);
    // Units given back may let the first waiting read go sooner.
    if (!waiting_.empty()) at = armLocked(now);
  }
  setTimer(at);
}

double ReadUnitLimiter::balance() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}

std::optional<Clock::TimePoint> ReadUnitLimiter::armLocked(Clock::TimePoint now) {
  const double missing = std::max(0.0, neededLocked(waiting_.front().first) - tokens_);
  const auto at = now + std::chrono::duration_cast<Clock::Duration>(
                            std::chrono::duration<double>(missing / rate_));
  if (armedAt_ && *armedAt_ <= at) return std::nullopt;
  armedAt_ = at;
  return at;
}

void ReadUnitLimiter::setTimer(std::optional<Clock::TimePoint> at) {
  if (!at) return;
  timers_.runAt(*at, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drain();
  });
}

void ReadUnitLimiter::drain() {
  std::vector<TimerQueue::Task> ready;
  std::optional<Clock::TimePoint> at;
  {
    std::lock_guard lock(mutex_);
    const Clock::TimePoint now = clock_.now();
    if (armedAt_ && *armedAt_ <= now) armedAt_.reset();
    refillLocked(now);
    // A timer may come a hair early by the clock's rounding: what is that close fits.
    constexpr double kSlack = 1e-9;
    while (!waiting_.empty() && tokens_ + kSlack >= neededLocked(waiting_.front().first)) {
      tokens_ -= waiting_.front().first;
      ready.push_back(std::move(waiting_.front().second));
      waiting_.pop_front();
    }
    if (!waiting_.empty()) at = armLocked(now);
  }
  setTimer(at);
  for (auto& send : ready) send();
}

}  // namespace quorlet
