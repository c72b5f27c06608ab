#include "check/sample.h"

namespace quorlet {

// The fixed seed makes the n-th draw the same in every run, so a check with one decoding thread
// over an unchanged table picks the same items.
Sample::Sample(int64_t sampleCount, int64_t totalCount)
    : sampleCount_(sampleCount), totalCount_(totalCount), random_(1) {}

bool Sample::hit() {
  if (sampleCount_ <= 0) return true;
  if (sampleCount_ >= totalCount_) return true;
  MutexLock lock(mutex_);
  std::uniform_int_distribution<int64_t> draw(0, totalCount_ - 1);
  return draw(random_) < sampleCount_;
}

}  // namespace quorlet
