#include "estimate/read_cost.h"

#include <algorithm>
#include <cmath>

namespace quorlet {
namespace {

constexpr double kBlockBytes = 4096;
constexpr double kPageBytes = 1 << 20;

double unitsPerBlock(bool consistent) {
  return consistent ? 1.0 : 0.5;
}

}  // namespace

double StoredSize::averageItemBytes() const {
  return items > 0 ? static_cast<double>(bytes) / static_cast<double>(items) : 0;
}

double lookupUnits(double itemBytes, bool consistent) {
  return std::max(1.0, std::ceil(itemBytes / kBlockBytes)) * unitsPerBlock(consistent);
}

ScanReads scanReads(const StoredSize& stored, int64_t segments, int64_t pageLimit,
                    bool consistent) {
  segments = std::max<int64_t>(segments, 1);
  const double average = stored.averageItemBytes();
  double perPage = static_cast<double>(std::max<int64_t>(pageLimit, 1));
  if (average > 0) perPage = std::min(perPage, std::max(1.0, std::floor(kPageBytes / average)));
  // Items spread evenly over the segments; every segment takes a page even when it holds nothing.
  const double perSegment = static_cast<double>(stored.items) / static_cast<double>(segments);
  const double pages =
      static_cast<double>(segments) * std::max(1.0, std::ceil(perSegment / perPage));
  // A page's rounding up adds half a block on average, and no page costs less than one block.
  const double blocks =
      std::max(pages, static_cast<double>(stored.bytes) / kBlockBytes + pages / 2);
  return {pages, blocks * unitsPerBlock(consistent)};
}

}  // namespace quorlet
