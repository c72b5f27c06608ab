#pragma once

// The share of a check that one worker of a sliced check scans. A table (and each index, and the
// peer in a reverse check) is scanned in `totalSegments` parallel-scan segments; worker i of
// `workerCount` scans the segments s with s mod workerCount = i. Every scan of a run picks its
// segments through sliceSegments, so that each item is handled by exactly one worker. Plain
// values: safe to share between threads.

#include <cstdint>
#include <vector>

#include "config/settings.h"

namespace quorlet {

// The most segments DynamoDB takes in one parallel scan (its TotalSegments limit).
constexpr int64_t kMaxTotalSegments = 1000000;

struct Slice {
  int64_t workerCount = 1;
  int64_t workerIndex = 0;
  int64_t totalSegments = 1;

  bool operator==(const Slice&) const = default;
};

// The slice of validated settings.
Slice sliceOf(const Settings& settings);

// The segments of `slice`, in increasing order. Empty when the slice is inconsistent (index out
// of range, fewer segments than workers), which validation refuses beforehand.
std::vector<int64_t> sliceSegments(const Slice& slice);

}  // namespace quorlet
