#pragma once

// DynamoDB's rules for the read capacity units a read consumes, applied to sizes DynamoDB
// describes rather than to items read. Pure functions.

#include <cstdint>

namespace quorlet {

// A table or an index as DescribeTable last counted it.
struct StoredSize {
  int64_t items = 0;
  int64_t bytes = 0;

  // 0 when it counts no item.
  double averageItemBytes() const;
};

// One GetItem, or one key of a BatchGetItem, of an item of `itemBytes`: the size rounded up to
// the next 4 KB, half a unit per 4 KB, a whole one strongly consistent. An absent item (0 bytes)
// costs what the smallest costs. A projection returns less but costs the same.
double lookupUnits(double itemBytes, bool consistent);

struct ScanReads {
  double pages = 0;
  double units = 0;
};

// A Scan of everything `stored` holds in `segments` parallel segments, each page at most
// `pageLimit` items and 1 MB. A page costs the sum of its items' sizes rounded up to 4 KB.
ScanReads scanReads(const StoredSize& stored, int64_t segments, int64_t pageLimit, bool consistent);

}  // namespace quorlet
