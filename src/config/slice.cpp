#include "config/slice.h"

namespace quorlet {

Slice sliceOf(const Settings& settings) {
  return {settings.workerCount, settings.workerIndex, settings.totalSegments};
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
