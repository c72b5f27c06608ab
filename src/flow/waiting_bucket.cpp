#include "flow/waiting_bucket.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace quorlet {

WaitingBucket::WaitingBucket(double rate, double capacity, Clock& clock, TimerQueue& timers)
    : clock_(clock), timers_(timers), rate_(rate), capacity_(capacity), refilledAt_(clock.now()) {}

void WaitingBucket::refillLocked(Clock::TimePoint now) {
  if (now <= refilledAt_) return;
  const double seconds = std::chrono::duration<double>(now - refilledAt_).count();
  tokens_ = std::min(limitLocked(), tokens_ + seconds * rate_);
  refilledAt_ = now;
}

double WaitingBucket::limitLocked() const {
  // A request that costs more than the bucket holds gathers its whole cost while it waits first,
  // so that it is paid for before it goes, like any other.
  return waiting_.empty() ? capacity_ : std::max(capacity_, waiting_.front().first);
}

void WaitingBucket::whenReady(double cost, TimerQueue::Task send) {
  std::optional<Clock::TimePoint> at;
  bool queued = false;
  {
    MutexLock lock(mutex_);
    const Clock::TimePoint now = clock_.now();
    refillLocked(now);
    // Those already waiting go first; once open, nobody waits.
    queued = !open_ && (!waiting_.empty() || tokens_ < cost);
    if (queued) {
      waiting_.emplace_back(cost, std::move(send));
      at = armLocked(now);
    } else {
      tokens_ -= cost;
    }
  }
  if (queued) {
    setTimer(at);
  } else {
    send();
  }
}

void WaitingBucket::adjust(double tokens) {
  std::optional<Clock::TimePoint> at;
  {
    MutexLock lock(mutex_);
    const Clock::TimePoint now = clock_.now();
    refillLocked(now);
    tokens_ = std::min(limitLocked(), tokens_ + tokens);
    // Tokens given back may let the first waiting request go sooner.
    if (!waiting_.empty()) at = armLocked(now);
  }
  setTimer(at);
}

void WaitingBucket::setRate(const std::function<Rate()>& next) {
  std::optional<Clock::TimePoint> at;
  {
    MutexLock lock(mutex_);
    const Clock::TimePoint now = clock_.now();
    refillLocked(now);
    const Rate rate = next();
    rate_ = rate.rate;
    capacity_ = rate.capacity;
    // A higher rate brings the first waiting request forward.
    if (!waiting_.empty()) at = armLocked(now);
  }
  setTimer(at);
}

void WaitingBucket::open() {
  {
    MutexLock lock(mutex_);
    if (open_) return;
    open_ = true;
  }
  // Those waiting go on the timers' thread, as they would have.
  timers_.runAt(clock_.now(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drain();
  });
}

double WaitingBucket::rate() const {
  MutexLock lock(mutex_);
  return rate_;
}

double WaitingBucket::balance() const {
  MutexLock lock(mutex_);
  return tokens_;
}

std::optional<Clock::TimePoint> WaitingBucket::armLocked(Clock::TimePoint now) {
  const double missing = std::max(0.0, waiting_.front().first - tokens_);
  const auto at = now + std::chrono::duration_cast<Clock::Duration>(
                            std::chrono::duration<double>(missing / rate_));
  if (armedAt_ && *armedAt_ <= at) return std::nullopt;
  armedAt_ = at;
  return at;
}

void WaitingBucket::setTimer(std::optional<Clock::TimePoint> at) {
  if (!at) return;
  timers_.runAt(*at, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drain();
  });
}

void WaitingBucket::drain() {
  std::vector<TimerQueue::Task> ready;
  std::optional<Clock::TimePoint> at;
  {
    MutexLock lock(mutex_);
    const Clock::TimePoint now = clock_.now();
    if (armedAt_ && *armedAt_ <= now) armedAt_.reset();
    refillLocked(now);
    // A timer may come a hair early by the clock's rounding: what is that close fits.
    constexpr double kSlack = 1e-9;
    while (!waiting_.empty() && (open_ || tokens_ + kSlack >= waiting_.front().first)) {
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
