#include "dynamo/read_unit_limiter.h"

#include <algorithm>
#include <vector>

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

bool ReadCostEstimates::known(ReadKind kind) const {
  MutexLock lock(mutex_);
  return count_[static_cast<std::size_t>(kind)] > 0;
}

ReadUnitLimiter::ReadUnitLimiter(double unitsPerSecond, Clock& clock, TimerQueue& timers)
    : clock_(clock),
      timers_(timers),
      bucket_(std::make_shared<WaitingBucket>(unitsPerSecond, unitsPerSecond, clock, timers)) {}

void ReadUnitLimiter::admit(ReadKind kind, Start start) {
  const auto i = static_cast<std::size_t>(kind);
  bool first = false;
  {
    MutexLock lock(mutex_);
    if (!interrupted_ && !estimates_.known(kind)) {
      if (out_[i]) {
        held_[i].push_back(std::move(start));
        return;
      }
      out_[i] = first = true;
    }
  }
  start(first);
}

void ReadUnitLimiter::ended(ReadKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  std::deque<Start> go;
  bool nextFirst = false;
  {
    MutexLock lock(mutex_);
    out_[i] = false;
    if (interrupted_ || estimates_.known(kind)) {
      go.swap(held_[i]);
    } else if (!held_[i].empty()) {
      // The first read failed without a cost: the next one tries in its place.
      go.push_back(std::move(held_[i].front()));
      held_[i].pop_front();
      out_[i] = nextFirst = true;
    }
  }
  for (auto& start : go) start(nextFirst);
}

void ReadUnitLimiter::interrupt() {
  std::vector<Start> go;
  {
    MutexLock lock(mutex_);
    if (interrupted_) return;
    interrupted_ = true;
    for (auto& held : held_) {
      for (auto& start : held) go.push_back(std::move(start));
      held.clear();
    }
  }
  bucket_->open();
  if (go.empty()) return;
  // Not on the stopping thread, which may hold a lock of its own.
  timers_.runAt(clock_.now(), [go = std::move(go)]() mutable {
    for (auto& start : go) start(false);
  });
}

}  // namespace quorlet
