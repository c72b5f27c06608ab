#pragma once

// The read capacity one side of a check may use (max_read_units): every read of that side's
// client, scans, lookups and rechecks of every pass alike, together stays within a number of read
// capacity units per second.
//
// A read is charged before it is sent with an estimate of what it will cost (ReadCostEstimates:
// what reads of its kind cost so far, at least the least such a read can cost), and once its
// answer says what it consumed, the difference is charged or given back. Until an answer has
// told what a read of some kind costs, reads of that kind go one at a time (admit): the first
// read's cost, settled, is waited out by the next, and is what the next is charged. The bucket
// starts empty and fills at the limit, holding at most one second of it (or, while a read that
// costs more waits first, that read's cost); a read waits until the bucket holds its estimate,
// and may leave the bucket in debt, which later reads wait out. So from its first read a side
// consumes at most the limit times the seconds, plus what its reads out cost beyond their
// estimates.
//
// A stop of the run (interrupt) ends every wait: reads held or waiting go at once, and later ones
// do not wait, so that a stopped run ends as soon as without the limit.
//
// Thread-safe; the bucket is flow/waiting_bucket.h's.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "common/clock.h"
#include "common/thread_annotations.h"
#include "flow/timer_queue.h"
#include "flow/waiting_bucket.h"

namespace quorlet {

// The kinds of read whose cost is estimated apart.
enum class ReadKind { GetItem, BatchKey, ScanPage };

// What reads have cost so far, by kind: the estimate of the next one. Thread-safe.
class ReadCostEstimates {
 public:
  // The least a read of `kind` costs (0.5 unit, 1 strongly consistent; per key for a batch),
  // raised to the average of what those of its kind cost so far.
  double estimate(ReadKind kind, bool consistent) const;
  // `count` reads of `kind` (a batch's processed keys) cost `units` together.
  void observe(ReadKind kind, int64_t count, double units);
  // Whether a read of `kind` has been observed.
  bool known(ReadKind kind) const;

 private:
  mutable Mutex mutex_;
  double sum_[3] QUORLET_GUARDED_BY(mutex_) = {0, 0, 0};
  int64_t count_[3] QUORLET_GUARDED_BY(mutex_) = {0, 0, 0};
};

class ReadUnitLimiter {
 public:
  // `unitsPerSecond` > 0. `clock` and `timers` must outlive the limiter, and `timers` must tell
  // time by `clock`.
  ReadUnitLimiter(double unitsPerSecond, Clock& clock, TimerQueue& timers);

  // Runs `start` once a read of `kind` may be estimated and charged: at once, on the calling
  // thread, when a read of its kind has been observed, or none is out; otherwise once the read
  // out ends (ended), on the thread that ends it. `start` is told whether its read is the one
  // out, which must then be ended.
  using Start = std::function<void(bool first)>;
  void admit(ReadKind kind, Start start);
  // The read admitted as the first of its kind ended: answered (observed before this call) or
  // failed for good. The next held read goes as the first unless its kind is known by now.
  void ended(ReadKind kind);

  // What a read of `kind` is estimated to cost now.
  double estimate(ReadKind kind, bool consistent) const {
    return estimates_.estimate(kind, consistent);
  }
  // `count` reads of `kind` consumed `units`.
  void observe(ReadKind kind, int64_t count, double units) {
    estimates_.observe(kind, count, units);
  }

  // Charges `units` and runs `send`: at once, on the calling thread, when the bucket holds them
  // and nobody waits before; otherwise later, on the timers' thread, in the order asked.
  void whenReady(double units, TimerQueue::Task send) {
    bucket_->whenReady(units, std::move(send));
  }

  // A read charged `estimate` consumed `actual`: the difference is charged (or given back).
  void settle(double estimate, double actual) { bucket_->adjust(estimate - actual); }

  // The run stops: from now on nothing waits, and what waits goes, on the timers' thread.
  // May be called from any thread, more than once.
  void interrupt();

  // For tests: the units in the bucket now (negative in debt).
  double balance() const { return bucket_->balance(); }

 private:
  Clock& clock_;
  TimerQueue& timers_;
  ReadCostEstimates estimates_;

  Mutex mutex_;
  bool interrupted_ QUORLET_GUARDED_BY(mutex_) = false;
  bool out_[3] QUORLET_GUARDED_BY(mutex_) = {false, false, false};  // a first read of the kind
  std::deque<Start> held_[3] QUORLET_GUARDED_BY(mutex_);  // reads waiting for the first's cost

  // A second's worth of units at most; its timers keep a weak reference to it.
  const std::shared_ptr<WaitingBucket> bucket_;
};

}  // namespace quorlet
