#pragma once

// The text of the live progress line, one fixed format that scripts and people can read:
//
//   table orders: scanned 1,234,567 compared 1,234,000 findings 12 | 15,234 items/s | 41% ETA
//   00:12:34
//
// - the stage (stageName), then its items scanned and compared, and the findings of
//   the whole run so far;
// - items scanned per second since the stage began;
// - with an expected item count: the percent of it scanned, at most 99% until the stage ends
//   (the count may be stale) and 100% once it has; while it runs, "ETA HH:MM:SS" (hours may
//   grow past two digits) from the items left at the rate so far, left out while nothing has
//   been scanned or the count is already reached. Without a count, no percent and no ETA.

#include <cstdint>
#include <string>

#include "check/progress.h"

namespace quorlet {

// The stage as the line names it: "table orders", "table orders index by_day", "reverse check of
// orders_copy".
std::string stageName(const ProgressStage& stage);

// 1234567 -> "1,234,567".
std::string groupThousands(int64_t value);

// The line for a snapshot; empty when no stage has begun.
std::string progressText(const ProgressSnapshot& snapshot);

}  // namespace quorlet
