#pragma once

// Two tables of known counts and sizes, for the estimate tests.

#include "estimate/reads.h"

namespace quorlet::test {

// The source holds 1000 items of 1 KB (half a unit a lookup), the target 1000 of 5 KB (a unit a
// lookup); each has the index by_day of items a little larger than the table's.
inline TableFigures sourceTable(int64_t items = 1000) {
  return {"orders", {items, items * 1024}, {{"by_day", {items, items * 1228 + items * 4 / 5}}}};
}
inline TableFigures targetTable(int64_t items = 1000) {
  return {
      "orders_copy", {items, items * 5120}, {{"by_day", {items, items * 5324 + items * 4 / 5}}}};
}

}  // namespace quorlet::test
