#pragma once

// Decides for each scanned item whether it is checked, so that on average `sampleCount` out of
// `totalCount` items are. Shared by every decoding thread of a checker: one draw at a time.

#include <cstdint>
#include <random>

#include "common/thread_annotations.h"

namespace quorlet {

class Sample {
 public:
  Sample(int64_t sampleCount, int64_t totalCount);

  // True when the item in hand is to be checked. Makes a draw only when sampling is in effect:
  // a sample count of 0, or one not below the total, checks every item.
  bool hit();

 private:
  const int64_t sampleCount_;
  const int64_t totalCount_;
  Mutex mutex_;
  std::mt19937_64 random_ QUORLET_GUARDED_BY(mutex_);
};

}  // namespace quorlet
