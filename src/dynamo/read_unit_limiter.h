#pragma once

// The read capacity one side of a check may use (max_read_units): every read of that side's
// client, scans, lookups and rechecks of every pass alike, together stays within a number of read
// capacity units per second.
//
// A read is charged before it is sent with an estimate of what it will cost (ReadCostEstimates:
// what reads of its kind cost so far, at least the least such a read can cost), and once its
// answer says what it consumed, the difference is charged or given back. The bucket starts empty
// and fills at the limit, holding at most one second of it; a read waits until the bucket holds
// its estimate (or a full second's worth, for a read that costs more than that), and may leave
// the bucket in debt, which later reads wait out. So over any stretch of a check its reads
// consume at most the limit times the seconds, plus one second's worth.
//
// Thread-safe; the bucket is flow/waiting_bucket.h's.

#include <cstdint>
#include <memory>
#include <utility>

#include "common/clock.h"
#include "common/thread_annotations.h"
#include "common/timer_queue.h"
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

  // Charges `units` and runs `send`: at once, on the calling thread, when the bucket holds them
  // and nobody waits before; otherwise later, on the timers' thread, in the order asked.
  void whenReady(double units, TimerQueue::Task send) {
    bucket_->whenReady(units, std::move(send));
  }

  // A read charged `estimate` consumed `actual`: the difference is charged (or given back).
  void settle(double estimate, double actual) { bucket_->adjust(estimate - actual); }

  // For tests: the units in the bucket now (negative in debt).
  double balance() const { return bucket_->balance(); }

 private:
  // A second's worth of units at most; its timers keep a weak reference to it.
  const std::shared_ptr<WaitingBucket> bucket_;
};

}  // namespace quorlet
