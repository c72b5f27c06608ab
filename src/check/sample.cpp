#include "check/sample.h"

#include <memory>

// The fixed seed makes the n-th draw the same in every run, so a check with one parser thread
// over an unchanged table picks the same items.
Sample::Sample(int64_t sampleCnt, int64_t totalCnt)
    : sampleCnt_(sampleCnt), totalCnt_(totalCnt), source_(1) {}

bool Sample::Hit() {
  if (sampleCnt_ <= 0) return true;
  if (sampleCnt_ >= totalCnt_) return true;
  std::lock_guard lock(mutex_);
  std::uniform_int_distribution<int64_t> draw(0, totalCnt_ - 1);
  return draw(source_) < sampleCnt_;
}

std::unique_ptr<Sample> NewSample(int64_t sampleCnt, int64_t totalCnt) {
  return std::make_unique<Sample>(sampleCnt, totalCnt);
}
