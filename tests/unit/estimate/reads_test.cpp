/*
 * Checks the read-unit estimate from single lookups and scans up to whole check plans. The first
 * tests pin the arithmetic of lookupUnits and scanReads, and the EstimateReads tests reuse those
 * results. There the fixture builds a plan from two tables of known size and estimates it both
 * ways, with lookups at index 0 and the peer scan at index 1. expectPasses then compares each
 * pass's units, held by source and target rather than by base and peer. The last test covers the
 * share of items that a sample checks.
 */
#include "estimate/reads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "estimate/read_cost.h"
#include "unit/estimate/fixture.h"

namespace quorlet {
namespace {

// An item costs at least one 4 KB block, so even 0 bytes, as for an absent item, costs 0.5. 4097
// bytes take two blocks: 1 unit, or 2 when consistent. 400 KB is 100 blocks, hence 50 units.
TEST(LookupUnits, RoundEachItemUpToTheNext4KbAtHalfAUnitOrAWholeOneConsistent) {
  const struct {
    double bytes;
    bool consistent;
    double units;
  } cases[] = {
      {0, false, 0.5},  {0, true, 1.0},    {1, false, 0.5},     {4096, false, 0.5},
      {4097, false, 1}, {4097, true, 2.0}, {10000, false, 1.5}, {400 * 1024, false, 50},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(lookupUnits(c.bytes, c.consistent), c.units)
        << c.bytes << " bytes, consistent " << c.consistent;
  }
}

// Units are half the blocks read, or all of them when consistent, with half a block added a page
// for rounding and no page below one block. For 1000 items of 1 KB, 1000 / 128 rounds up to 8
// pages, and 250 + 8 x 0.5 = 254 blocks make 127 units. Sixteen segments of about 63 items need a
// page each, so 250 + 8 blocks make 129. The 400 KB items give 5 pages, and 1000 + 2.5 blocks make
// 501.25.
TEST(ScanReads, RoundEachPageOnceAndMakeAPageOfEverySegment) {
  const struct {
    const char* what;
    StoredSize stored;
    int64_t segments;
    int64_t pageLimit;
    bool consistent;
    double pages;
    double units;
  } cases[] = {
      // 250 blocks of data and half a block of rounding on each of 8 pages.
      {"1 KB items", {1000, 1024000}, 1, 128, false, 8, 127},
      {"consistently", {1000, 1024000}, 1, 128, true, 8, 254},
      {"in 4 segments of 2 pages", {1000, 1024000}, 4, 128, false, 8, 127},
      {"in 16 segments of 1 page", {1000, 1024000}, 16, 128, false, 16, 129},
      // 1 MB holds two 400 KB items.
      {"pages cut at 1 MB", {10, 4096000}, 1, 128, false, 5, 501.25},
      {"a page of tiny items costs one block", {10, 100}, 1, 128, false, 1, 0.5},
      {"more segments than items", {3, 3000}, 8, 128, false, 8, 4},
      {"an empty table still makes a page a segment", {0, 0}, 4, 128, false, 4, 2},
      {"a size not yet counted", {10, 0}, 1, 128, false, 1, 0.5},
  };
  for (const auto& c : cases) {
    const ScanReads reads = scanReads(c.stored, c.segments, c.pageLimit, c.consistent);
    EXPECT_DOUBLE_EQ(reads.pages, c.pages) << c.what;
    EXPECT_DOUBLE_EQ(reads.units, c.units) << c.what;
  }
}

// One expected pass. The units are those spent on each table, whichever of the two is the base, so
// a pass's scan and its lookups land in different columns.
struct Pass {
  PassKind kind;
  std::string scanned;
  double source;
  double target;
  // Left empty, this also asserts that the pass gives no reason for falling back to lookups.
  std::string lookedUpBecause = "";
};

void expectPasses(const WayReads& way, const std::vector<Pass>& expected, const std::string& what) {
  // A fatal failure here leaves only this helper, which keeps the loop from indexing past the
  // passes; the caller goes on to its next case.
  ASSERT_EQ(way.passes.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const PassReads& pass = way.passes[i];
    EXPECT_EQ(pass.pass.kind, expected[i].kind) << what << ", pass " << i;
    EXPECT_EQ(pass.scanned, expected[i].scanned) << what << ", pass " << i;
    // The comparison allows for floating-point rounding, since a share such as 0.1 has no exact
    // double.
    EXPECT_DOUBLE_EQ(pass.source.units(), expected[i].source) << what << ", pass " << i;
    EXPECT_DOUBLE_EQ(pass.target.units(), expected[i].target) << what << ", pass " << i;
    EXPECT_EQ(pass.pass.lookupReason, expected[i].lookedUpBecause) << what << ", pass " << i;
  }
}

using P = PassKind;
using test::CheckShape;
using test::estimateReads;
using test::sourceTable;
using test::TableFigures;
using test::targetTable;

// The fixture's sizes give every figure here. The source's index is 300 blocks on 8 pages, so 304
// blocks or 152 units. A 5 KB target item takes two blocks, so 1000 lookups cost 1000 units, while
// 1 KB source items cost 500.
TEST(EstimateReads, LookingEachItemUpInThePeer) {
  CheckShape base;
  const struct {
    const char* what;
    CheckShape shape;
    TableFigures source;
    TableFigures target;
    std::vector<Pass> passes;
  } cases[] = {
      // The index pass scans the index's items and looks whole items up in the peer table.
      {"defaults",
       base,
       sourceTable(),
       targetTable(),
       {{P::Table, "orders", 127, 1000}, {P::Index, "by_day", 152, 1000}}},
      {"consistent reads cost double",
       [&] {
         // Each case changes its own copy, so no setting leaks from one case into the next.
         CheckShape s = base;
         s.consistentRead = true;
         return s;
       }(),
       sourceTable(),
       targetTable(),
       {{P::Table, "orders", 254, 2000}, {P::Index, "by_day", 304, 2000}}},
      {"batches cost what single lookups cost",
       [&] {
         // Each item of a batch is rounded up by itself, so batching saves requests but no units.
         CheckShape s = base;
         s.lookupBatchSize = 100;
         return s;
       }(),
       sourceTable(),
       targetTable(),
       {{P::Table, "orders", 127, 1000}, {P::Index, "by_day", 152, 1000}}},
      // The reverse pass scans the peer and looks its keys up in the base's 1 KB items.
      {"reverse check",
       [&] {
         CheckShape s = base;
         s.reverseCheck = true;
         return s;
       }(),
       sourceTable(),
       targetTable(),
       {{P::Table, "orders", 127, 1000},
        {P::Index, "by_day", 152, 1000},
        {P::Reverse, "orders_copy", 500, 627}}},
      {"the target as the base",
       [&] {
         CheckShape s = base;
         // Swapping the base swaps the columns: scanning the target costs 627 (1250 + 4 blocks,
         // halved) and 1000 lookups in the source cost 500. The reverse pass then scans the
         // source.
         s.baseIsSource = false;
         s.reverseCheck = true;
         return s;
       }(),
       sourceTable(),
       targetTable(),
       {{P::Table, "orders_copy", 500, 627},
        {P::Index, "by_day", 500, 652},
        {P::Reverse, "orders", 127, 1000}}},
      // A tenth of the larger count: every pass looks up a tenth of what it scans.
      {"a sample",
       [&] {
         CheckShape s = base;
         // 200 of the larger count, 2000, is a share of 0.1. The forward passes look up 100 of
         // their 1000 items and the reverse pass 200 of its 2000, at half a unit each. The scans
         // are still charged in full.
         s.sample = 200;
         s.reverseCheck = true;
         return s;
       }(),
       sourceTable(),
       targetTable(2000),
       {{P::Table, "orders", 127, 100},
        {P::Index, "by_day", 152, 100},
        {P::Reverse, "orders_copy", 100, 1254}}},
      {"a sample not below the count checks every item",
       [&] {
         CheckShape s = base;
         s.sample = 1000;
         return s;
       }(),
       sourceTable(),
       targetTable(),
       {{P::Table, "orders", 127, 1000}, {P::Index, "by_day", 152, 1000}}},
      // Every key looked up in an empty peer costs what an absent item costs.
      {"an empty peer",
       base,
       sourceTable(),
       targetTable(0),
       {{P::Table, "orders", 127, 500}, {P::Index, "by_day", 152, 500}}},
      {"two empty tables",
       [&] {
         CheckShape s = base;
         // Each scan still reads one page of one block, 0.5 units, but yields no keys to look up.
         s.reverseCheck = true;
         return s;
       }(),
       {"a", {0, 0}, {}},
       {"b", {0, 0}, {}},
       {{P::Table, "a", 0.5, 0}, {P::Reverse, "b", 0, 0.5}}},
      // The table in 16 segments of a page each; the index in one segment unless index_parallel.
      {"scan_parallel",
       [&] {
         CheckShape s = base;
         s.scanParallel = 16;
         s.totalSegments = 16;
         return s;
       }(),
       sourceTable(),
       targetTable(),
       {{P::Table, "orders", 129, 1000}, {P::Index, "by_day", 152, 1000}}},
      {"index_parallel",
       [&] {
         CheckShape s = base;
         s.scanParallel = 16;
         s.totalSegments = 16;
         // The index's 300 blocks now spread over 16 pages: 308 blocks, or 154 units instead of
         // 152.
         s.indexParallel = true;
         return s;
       }(),
       sourceTable(),
       targetTable(),
       {{P::Table, "orders", 129, 1000}, {P::Index, "by_day", 154, 1000}}},
      {"a slice scans the index in the check's segments too",
       [&] {
         CheckShape s = base;
         // scanParallel stays 1 and indexParallel off, yet both scans use the 16 total segments.
         // The figures cover the whole check, not the quarter that one of the 4 workers would
         // scan.
         s.sliced = true;
         s.workerCount = 4;
         s.totalSegments = 16;
         return s;
       }(),
       sourceTable(),
       targetTable(),
       {{P::Table, "orders", 129, 1000}, {P::Index, "by_day", 154, 1000}}},
  };
  for (const auto& c : cases) {
    const std::vector<WayReads> ways = estimateReads(c.source, c.target, c.shape);
    ASSERT_EQ(ways.size(), 2u);
    EXPECT_FALSE(ways[0].peerScanned);
    EXPECT_EQ(ways[0].notApplicable, "") << c.what;
    expectPasses(ways[0], c.passes, c.what);
  }
}

// A pass now costs a scan on each side, so the target's table costs 627 and its index 652 (1300 +
// 4 blocks, halved), plus lookups for items that one side lacks.
TEST(EstimateReads, ScanningThePeerBesideTheBase) {
  CheckShape base;
  const struct {
    const char* what;
    CheckShape shape;
    TableFigures source;
    TableFigures target;
    // The difference between the two tables' item counts, whichever is larger. Equal counts give
    // 0.
    int64_t oneSided;
    std::vector<Pass> passes;
  } cases[] = {
      // Each pass scans the same table or index on both sides; nothing is looked up.
      {"tables of one count",
       base,
       sourceTable(),
       targetTable(),
       0,
       {{P::Table, "orders", 127, 627}, {P::Index, "by_day", 152, 652}}},
      // The scans find the items missing in the base: no pass of their own.
      {"reverse_check is implied",
       [&] {
         CheckShape s = base;
         s.reverseCheck = true;
         return s;
       }(),
       sourceTable(),
       targetTable(),
       0,
       {{P::Table, "orders", 127, 627}, {P::Index, "by_day", 152, 652}}},
      // The 10 items the base holds beyond the peer's count are looked up there, and are absent.
      {"the base holds more",
       base,
       sourceTable(1010),
       targetTable(),
       10,
       {{P::Table, "orders", 128.25, 632}, {P::Index, "by_day", 153.5, 657}}},
      // The table's pass looks the peer's 10 up in the base; an index pass drops them.
      {"the peer holds more",
       [&] {
         CheckShape s = base;
         // Consistent reads double the absent lookups too. The source pays 254 for its scan and 10
         // x 1 for the peer's extra keys, 264 in all, while its index pass stays at 304. The
         // target's 1010 items take 1262.5 + 4 blocks, a unit each.
         s.consistentRead = true;
         return s;
       }(),
       sourceTable(),
       targetTable(1010),
       10,
       {{P::Table, "orders", 264, 1266.5}, {P::Index, "by_day", 304, 1317}}},
      {"the target as the base",
       [&] {
         CheckShape s = base;
         s.baseIsSource = false;
         return s;
       }(),
       sourceTable(),
       targetTable(),
       0,
       {{P::Table, "orders_copy", 127, 627}, {P::Index, "by_day", 152, 652}}},
      // An index the peer's index cannot stand for is looked up, as with peer_read = "lookup".
      {"an index the peer's does not project enough for",
       base,
       [] {
         TableFigures t = sourceTable();
         // The base's index carries qty and the peer's holds only keys, so just the index pass
         // falls back to 1000 lookups; the table's pass still scans both sides. The stored sizes
         // are set apart from the projection, so the base's scan stays at 152.
         t.indexes[0].included = {"qty"};
         return t;
       }(),
       [] {
         TableFigures t = targetTable();
         t.indexes[0].keysOnly = true;
         return t;
       }(),
       0,
       {{P::Table, "orders", 127, 627},
        {P::Index, "by_day", 152, 1000, "the peer's index does not project attribute qty"}}},
      {"an index only the base has",
       base,
       sourceTable(),
       {"orders_copy", {1000, 5120000}, {}},
       0,
       {{P::Table, "orders", 127, 627},
        {P::Index, "by_day", 152, 1000, "the peer table orders_copy has no index of that name"}}},
  };
  for (const auto& c : cases) {
    const std::vector<WayReads> ways = estimateReads(c.source, c.target, c.shape);
    ASSERT_EQ(ways.size(), 2u);
    EXPECT_TRUE(ways[1].peerScanned);
    EXPECT_EQ(ways[1].notApplicable, "") << c.what;
    EXPECT_EQ(ways[1].oneSided, c.oneSided) << c.what;
    expectPasses(ways[1], c.passes, c.what);
  }
}

// A way that cannot be used keeps its place in the result, with a reason and no passes, so index 1
// still means the peer scan. The lookup way stays usable with the same sample.
TEST(EstimateReads, ScanningThePeerIsRuledOutByASample) {
  CheckShape shape;
  shape.sample = 100;
  const std::vector<WayReads> ways = estimateReads(sourceTable(), targetTable(), shape);
  ASSERT_EQ(ways.size(), 2u);
  EXPECT_EQ(ways[1].notApplicable, "sample = 100 is set, and a scan of the peer reads every item");
  EXPECT_TRUE(ways[1].passes.empty());
  EXPECT_EQ(ways[0].notApplicable, "");
}

// With the reverse pass included, each side's total mixes scans and lookups: the source's 500 are
// lookups, the target's 627 a scan.
TEST(EstimateReads, TotalsAddUpEveryPassOfEachSide) {
  CheckShape shape;
  shape.reverseCheck = true;
  const UnitTotals total = estimateReads(sourceTable(), targetTable(), shape)[0].total();
  EXPECT_DOUBLE_EQ(total.source, 127 + 152 + 500);
  EXPECT_DOUBLE_EQ(total.target, 1000 + 1000 + 627);
}

// The order of the two counts does not matter: 500 of 2000 is 0.25 either way. No sample, one that
// reaches the larger count, and two empty tables all give 1, meaning every item is checked.
TEST(SampleShare, IsTheSampleOverTheLargerCount) {
  EXPECT_DOUBLE_EQ(sampleShare(0, 1000, 2000), 1);
  EXPECT_DOUBLE_EQ(sampleShare(500, 1000, 2000), 0.25);
  EXPECT_DOUBLE_EQ(sampleShare(500, 2000, 1000), 0.25);
  EXPECT_DOUBLE_EQ(sampleShare(2000, 1000, 2000), 1);
  EXPECT_DOUBLE_EQ(sampleShare(10, 0, 0), 1);
}

}  // namespace
}  // namespace quorlet
