#include "config/slice.h"

namespace quorlet {

Slice sliceOf(const RunOptions& options) {
  Slice slice;
  slice.workerCount = options.workerCount;
  slice.workerIndex = options.workerIndex.value_or(0);
  slice.totalSegments = options.totalSegments.value_or(options.scanParallel * options.workerCount);
  return slice;
}

bool isSliced(const RunOptions& options) {
  return options.workerCount > 1 || options.totalSegments.has_value();
}

std::vector<int64_t> sliceSegments(const Slice& slice) {
  std::vector<int64_t> segments;
  if (slice.workerCount < 1 || slice.workerIndex < 0 || slice.workerIndex >= slice.workerCount ||
      slice.totalSegments < slice.workerCount) {
    return segments;
  }
  segments.reserve(static_cast<std::size_t>(
      (slice.totalSegments - slice.workerIndex + slice.workerCount - 1) / slice.workerCount));
  for (int64_t s = slice.workerIndex; s < slice.totalSegments; s += slice.workerCount) {
    segments.push_back(s);
  }
  return segments;
}

}  // namespace quorlet
