#include "dynamo/read_unit_limiter.h"

#include <algorithm>

namespace quorlet {

double ReadCostEstimates::estimate(ReadKind kind, bool consistent) const {
  // A read costs at least half a unit per 4 KB, rounded up, and twice that strongly consistent;
  // a missing item costs the same as a small one.
  const double least = consistent ? 1.0 : 0.5;
  const auto i = static_cast<std::size_t>(kind);
  MutexLock lock(mutex_);
  if (count_[i] == 0) return least;
  return std::max(least, sum_[i] / static_cast<double>(count_[i]));
}

void ReadCostEstimates::observe(ReadKind kind, int64_t count, double units) {
  if (count <= 0) return;
  const auto i = static_cast<std::size_t>(kind);
  MutexLock lock(mutex_);
  sum_[i] += units;
  count_[i] += count;
}

ReadUnitLimiter::ReadUnitLimiter(double unitsPerSecond, Clock& clock, TimerQueue& timers)
    : bucket_(std::make_shared<WaitingBucket>(unitsPerSecond, unitsPerSecond, clock, timers)) {}

}  // namespace quorlet
