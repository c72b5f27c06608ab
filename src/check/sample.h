#pragma once

// Decides for each scanned item whether it is checked, so that on average `sampleCnt` out of
// `totalCnt` items are. Shared by every parser thread of a checker.

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>

class Sample {
 public:
  Sample(int64_t sampleCnt, int64_t totalCnt);

  // True when the item in hand is to be checked. Makes a draw only when sampling is in effect.
  bool Hit();

 private:
  const int64_t sampleCnt_;
  const int64_t totalCnt_;
  std::mutex mutex_;  // guards source_: one draw at a time
  std::mt19937_64 source_;
};

std::unique_ptr<Sample> NewSample(int64_t sampleCnt, int64_t totalCnt);
