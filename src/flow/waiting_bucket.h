#pragma once

// A bucket of tokens that fills with time, and the requests that wait for them, in the order
// they asked. A request of cost C goes once the bucket holds C and takes C; one that costs more
// than the bucket holds lets it fill beyond its capacity, up to C, while it waits first. Tokens
// charged afterwards (adjust) may leave the bucket in debt for later requests to wait out. A
// request goes at once, on the asking thread, when nobody waits before it and the tokens are
// there; otherwise later, on the timers' thread, the timer set for when the first waiting request
// fits. Its owner may change the rate and the capacity as it goes (setRate), and
// charge or give back tokens (adjust), for a cost that was known only afterwards, and open it
// for good (open), after which nothing waits.
//
// The bucket starts empty. Thread-safe: one mutex guards its state; requests are sent and
// timers set without it held (a timer queue may run a task before runAt returns). Hold it in a
// shared_ptr: its timers keep only a weak reference, so it may go while one is pending.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/clock.h"
#include "common/thread_annotations.h"
#include "flow/timer_queue.h"

namespace quorlet {

class WaitingBucket : public std::enable_shared_from_this<WaitingBucket> {
 public:
  // Fills at `rate` tokens per second up to `capacity`. `clock` and `timers` must outlive the
  // bucket, and `timers` must tell time by `clock`.
  WaitingBucket(double rate, double capacity, Clock& clock, TimerQueue& timers);

  // Takes `cost` tokens and runs `send`, at once or once they are there (see above).
  void whenReady(double cost, TimerQueue::Task send);

  // Gives back `tokens` (charges them, when negative), up to the capacity.
  void adjust(double tokens);

  // The rate and the capacity it fills up to.
  struct Rate {
    double rate = 0;
    double capacity = 0;
  };
  // From now on fills at the rate `next` gives; the tokens gathered so far count at the rate they
  // were gathered at. `next` runs under the bucket's lock, so that rate changes apply in the
  // order they are made: it must not call into the bucket.
  void setRate(const std::function<Rate()>& next);

  // From now on every request goes at once (still charged), and those waiting go on the timers'
  // thread: for a run that stops, whose last reads must not wait.
  void open();

  // The rate it fills at now.
  double rate() const;
  // For tests: the tokens in the bucket now (negative in debt).
  double balance() const;

 private:
  void refillLocked(Clock::TimePoint now) QUORLET_REQUIRES(mutex_);
  // What the bucket may hold now: its capacity, or the cost of the first waiting request when
  // that is more.
  double limitLocked() const QUORLET_REQUIRES(mutex_);
  // When the first waiting request fits, unless a timer is set for then or earlier already.
  std::optional<Clock::TimePoint> armLocked(Clock::TimePoint now) QUORLET_REQUIRES(mutex_);
  void setTimer(std::optional<Clock::TimePoint> at);
  void drain();

  Clock& clock_;
  TimerQueue& timers_;

  mutable Mutex mutex_;
  double rate_ QUORLET_GUARDED_BY(mutex_);
  double capacity_ QUORLET_GUARDED_BY(mutex_);
  double tokens_ QUORLET_GUARDED_BY(mutex_) = 0;
  Clock::TimePoint refilledAt_ QUORLET_GUARDED_BY(mutex_);
  std::deque<std::pair<double, TimerQueue::Task>> waiting_ QUORLET_GUARDED_BY(mutex_);
  // The earliest timer set, while one is.
  std::optional<Clock::TimePoint> armedAt_ QUORLET_GUARDED_BY(mutex_);
  bool open_ QUORLET_GUARDED_BY(mutex_) = false;  // a stop: nothing waits any more
};

}  // namespace quorlet
