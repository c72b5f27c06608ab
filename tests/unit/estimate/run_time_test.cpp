#include "estimate/run_time.h"

#include <gtest/gtest.h>

#include "estimate/reads.h"
#include "unit/estimate/fixture.h"

namespace quorlet {
namespace {

using test::CheckShape;
using test::sourceTable;
using test::targetTable;

// Each case's time of the lookup way over the fixture's tables: the table pass makes 8 Scan
// pages and 1000 lookups, and the index pass as many, one at a time.
TEST(RunTime, IsTheSlowestLimitOfEachPassAddedUp) {
  const struct {
    const char* what;
    CheckShape shape;
    double seconds;
    std::vector<BoundTime> bounds;
  } cases[] = {
      // A rate limiter's first requests go after a second: each pass takes one at least.
      {"the default rates", {}, 2, {{Bound::Requests, 2}}},
      // 1000 lookups at 8 × 10 a second, then 1000 at 10 a second.
      {"a low qps_full", {.qpsFull = 10}, 13 + 100, {{Bound::Requests, 113}}},
      {"batches of 100", {.lookupBatchSize = 100, .qpsFull = 10}, 1 + 1, {{Bound::Requests, 2}}},
      // 34 requests: the last batch holds 10.
      {"batches of 30", {.lookupBatchSize = 30, .qpsFull = 10}, 1 + 4, {{Bound::Requests, 5}}},
      // Each scanner of four makes one page a second (2 / 4, raised to 1).
      {"scanners share qps_full",
       {.lookupBatchSize = 100, .scanParallel = 4, .qpsFull = 2, .totalSegments = 4},
       2 + 5,
       {{Bound::Requests, 7}}},
      // 1000 target units each pass.
      {"the target's read units",
       {.targetReadUnits = 100},
       10 + 10,
       {{Bound::TargetReadUnits, 20}}},
      {"the source's read units",
       {.sourceReadUnits = 63.5},
       2 + 152 / 63.5,
       {{Bound::SourceReadUnits, 2 + 152 / 63.5}}},
      // The table pass waits for the target's units (1000 at 100 against 127 at 14), the index
      // pass for the source's (152 at 14); the limit that holds the run back longer comes first.
      {"both sides' read units",
       {.sourceReadUnits = 14, .targetReadUnits = 100},
       10 + 152 / 14.0,
       {{Bound::SourceReadUnits, 152 / 14.0}, {Bound::TargetReadUnits, 10}}},
      // A quarter of every pass for each worker, at its own limits.
      {"four workers",
       {.targetReadUnits = 100, .sliced = true, .workerCount = 4, .totalSegments = 4},
       2.5 + 2.5,
       {{Bound::TargetReadUnits, 5}}},
      // The largest slice holds 4 of the 10 segments.
      {"uneven slices",
       {.targetReadUnits = 100, .sliced = true, .workerCount = 3, .totalSegments = 10},
       4 + 4,
       {{Bound::TargetReadUnits, 8}}},
  };
  for (const auto& c : cases) {
    const RunTime time = test::runTime(sourceTable(), targetTable(), c.shape, 0);
    EXPECT_NEAR(time.seconds, c.seconds, 1e-9) << c.what;
    ASSERT_EQ(time.bounds.size(), c.bounds.size()) << c.what;
    for (std::size_t i = 0; i < c.bounds.size(); ++i) {
      EXPECT_EQ(time.bounds[i].bound, c.bounds[i].bound) << c.what;
      EXPECT_NEAR(time.bounds[i].seconds, c.bounds[i].seconds, 1e-9) << c.what;
    }
  }
}

TEST(RunTime, ScanningThePeerGoesAtTheBasesPace) {
  const CheckShape shape{.qpsFull = 10};
  const RunTime time = test::runTime(sourceTable(), targetTable(), shape, 1);
  EXPECT_DOUBLE_EQ(time.seconds, 1 + 1);
  EXPECT_EQ(time.bounds, (std::vector<BoundTime>{{Bound::Requests, 2}}));
}

TEST(RunTime, NothingToReadIsBoundByNothing) {
  const CheckShape shape{.sample = 10, .targetReadUnits = 100};
  const WayReads way = test::estimateReads(sourceTable(), targetTable(), shape)[1];
  ASSERT_TRUE(way.passes.empty());
  const RunTime time = test::runTime(sourceTable(), targetTable(), shape, 1);
  EXPECT_EQ(time.seconds, 0);
  EXPECT_TRUE(time.bounds.empty());
}

}  // namespace
}  // namespace quorlet
