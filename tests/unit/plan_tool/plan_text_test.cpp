#include "plan_tool/plan_text.h"

#include <gtest/gtest.h>

#include <string>

#include "plan_tool/plan_report.h"
#include "unit/estimate/fixture.h"

namespace quorlet {
namespace {

using test::CheckShape;
using test::TableFigures;

// The report quorlet-plan makes of a check of `source` and `target` configured as `shape` says.
PlanReport planReport(const TableFigures& source, const TableFigures& target,
                      const CheckShape& shape, PeerRead way) {
  return quorlet::planReport(test::settingsOf(source, target, shape, way),
                             test::planOf(source, target, shape, way));
}

// The fixture of the estimate tests: 1000 items of 1 KB against 1000 of 5 KB, an index each.
PlanReport ordersPlan() {
  return planReport({"orders", {1000, 1024000}, {{"by_day", {1000, 1228800}}}},
                    {"orders_copy", {1000, 5120000}, {{"by_day", {1000, 5324800}}}}, CheckShape{},
                    PeerRead::Lookup);
}

TEST(PlanText, TheDefaultSettings) {
  EXPECT_EQ(planText(ordersPlan()), R"txt(Tables
                          items     size   average item
  source   orders         1,000   1.0 MB         1.0 KB
           index by_day   1,000   1.2 MB         1.2 KB
  target   orders_copy    1,000   4.9 MB         5.0 KB
           index by_day   1,000   5.1 MB         5.2 KB
  DynamoDB refreshes these counts and sizes only about every six hours, so the
  estimate may lag the tables.

Estimated read units by peer_read (base: the source)
  lookup (configured)   source    target
    table orders         127.0   1,000.0
    index by_day         152.0   1,000.0
    total                279.0   2,000.0
  scan                  source    target
    table orders         127.0     627.0
    index by_day         152.0     652.0
    total                279.0   1,279.0
    Items on one side only are looked up in the other: none by the counts.
    So are the pairs an index pass finds not identical, to report the peer table's item.
    No reverse pass: the scans find the items missing in the base too.

Time at the configured limits by peer_read
  lookup (configured)   2 s   qps_full = 10000
  scan                  2 s   qps_full = 10000
  These are least times: the endpoint's latency may make a run longer.

Cost by peer_read
  lookup (configured)   2,279.0 read units
  scan                  1,558.0 read units
)txt");
}

// Sliced by the target with a sample (which rules the scan of the peer out), consistent reads,
// a reverse check, both sides' read-unit limits, rechecks and a price.
TEST(PlanText, ASlicedCheckOfLargeTablesWithEveryOption) {
  const CheckShape shape{.baseIsSource = false,
                         .consistentRead = true,
                         .lookupBatchSize = 100,
                         .reverseCheck = true,
                         .sample = 5000000,
                         .scanParallel = 4,
                         .qpsFull = 2000,
                         .sourceReadUnits = 500,
                         .targetReadUnits = 1000,
                         .sliced = true,
                         .workerCount = 4,
                         .totalSegments = 16};
  PlanReport report =
      planReport({"events", {50000000, 107374182400}, {{"by_time", {50000000, 118111600640}}}},
                 {"events", {49999990, 107374161920}, {{"by_time", {49999990, 118111580160}}}},
                 shape, PeerRead::Lookup);
  report.rechecks = true;
  report.pricePerMillion = 0.25;
  EXPECT_EQ(planText(report), R"txt(Tables
                                items       size   average item
  source   events          50,000,000   100.0 GB         2.1 KB
           index by_time   50,000,000   110.0 GB         2.3 KB
  target   events          49,999,990   100.0 GB         2.1 KB
           index by_time   49,999,990   110.0 GB         2.3 KB
  DynamoDB refreshes these counts and sizes only about every six hours, so the
  estimate may lag the tables.

Estimated read units by peer_read, the 4 workers together (base: the target)
  lookup (configured)               source         target
    table events               4,999,999.0   26,409,715.0
    index by_time              4,999,999.0   29,031,155.0
    reverse check of events   26,409,720.0    5,000,000.0
    total                     36,409,718.0   60,440,870.0
    sample = 5000000: each pass looks up about 10.0% of the items it scans
  scan
    not applicable: sample = 5000000 is set, and a scan of the peer reads every item
  Findings read again after recheck_delay_ms come on top.

Time at the configured limits by peer_read, for each of the 4 workers
  lookup (configured)   7 h 32 min   target max_read_units (51%), source max_read_units (49%)
  scan                  not applicable
  These are least times: the endpoint's latency may make a run longer.

Cost by peer_read at 0.25 per million read units
  lookup (configured)   96,850,588.0 read units   24.21
  scan                  not applicable
)txt");
}

// The scan of the peer configured, items on one side only, a free price, and a way no limit holds
// back.
TEST(PlanText, SmallTablesScannedBothAndAWayNoLimitHoldsBack) {
  PlanReport report =
      planReport({"a", {3, 300}, {}}, {"b", {5, 500}, {}}, CheckShape{}, PeerRead::Scan);
  report.ways[0].time = RunTime{};
  report.pricePerMillion = 0;
  EXPECT_EQ(planText(report), R"txt(Tables
               items    size   average item
  source   a       3   300 B          100 B
  target   b       5   500 B          100 B
  DynamoDB refreshes these counts and sizes only about every six hours, so the
  estimate may lag the tables.

Estimated read units by peer_read (base: the source)
  lookup              source   target
    table a              0.5      1.5
    total                0.5      1.5
  scan (configured)   source   target
    table a              1.5      0.5
    total                1.5      0.5
    Items on one side only are looked up in the other: 2 by the counts.
    No reverse pass: the scans find the items missing in the base too.

Time at the configured limits by peer_read
  lookup              bounded only by the endpoint's latency
  scan (configured)   1 s   qps_full = 10000
  These are least times: the endpoint's latency may make a run longer.

Cost by peer_read at 0 per million read units
  lookup              2.0 read units   0.00
  scan (configured)   2.0 read units   0.00
)txt");
}

// The scan of the peer configured, with an index the peer's index cannot stand for (looked up all
// the same) beside one it can, and a peer that lacks some items.
TEST(PlanText, AnIndexLookedUpAlthoughThePeerIsScanned) {
  TableFigures source{"orders",
                      {1000, 1024000},
                      {{"by_day", {1000, 1228800}, {"qty"}}, {"by_week", {1000, 1228800}}}};
  TableFigures target{"orders_copy",
                      {990, 5068800},
                      {{"by_day", {990, 5271552}, {}, true}, {"by_week", {990, 5271552}}}};
  EXPECT_EQ(planText(planReport(source, target, CheckShape{.qpsFull = 100}, PeerRead::Scan)),
            R"txt(Tables
                           items     size   average item
  source   orders          1,000   1.0 MB         1.0 KB
           index by_day    1,000   1.2 MB         1.2 KB
           index by_week   1,000   1.2 MB         1.2 KB
  target   orders_copy       990   4.8 MB         5.0 KB
           index by_day      990   5.0 MB         5.2 KB
           index by_week     990   5.0 MB         5.2 KB
  DynamoDB refreshes these counts and sizes only about every six hours, so the
  estimate may lag the tables.

Estimated read units by peer_read (base: the source)
  lookup              source    target
    table orders       127.0   1,000.0
    index by_day       152.0   1,000.0
    index by_week      152.0   1,000.0
    total              431.0   3,000.0
  scan (configured)   source    target
    table orders       127.0     625.8
    index by_day       152.0   1,000.0
    index by_week      152.0     650.5
    total              431.0   2,276.3
    index by_day is looked up: the peer's index does not project attribute qty.
    Items on one side only are looked up in the other: 10 by the counts.
    So are the pairs an index pass finds not identical, to report the peer table's item.
    No reverse pass: the scans find the items missing in the base too.

Time at the configured limits by peer_read
  lookup              22 s   qps_full = 100
  scan (configured)   12 s   qps_full = 100
  These are least times: the endpoint's latency may make a run longer.

Cost by peer_read
  lookup              3,431.0 read units
  scan (configured)   2,707.3 read units
)txt");
}

// Figures past what can be shown exactly are shown as "more than" a bound: never a negative
// cost or time, whatever the price or the read-unit limit.
TEST(PlanText, ExtremeLimitsAndPricesSayMoreThan) {
  const struct {
    const char* what;
    CheckShape shape;
    double price;
    std::string time;
    std::string cost;
  } cases[] = {
      {"a huge price",
       {},
       1e308,
       "2 s   qps_full = 10000",
       "2,279.0 read units   more than 1,000,000,000,000,000.00"},
      {"a tiny read-unit limit",
       {.targetReadUnits = 1e-300},
       0.25,
       "more than 1000000000 h   target max_read_units = 1e-300",
       "2,279.0 read units   under 0.01"},
      {"both sides' tiny limits",
       {.sourceReadUnits = 1e-300, .targetReadUnits = 1e-300},
       1,
       "more than 1000000000 h   source max_read_units = 1e-300",
       "2,279.0 read units   under 0.01"},
      {"the largest price",
       {},
       1.7976931348623157e308,
       "2 s   qps_full = 10000",
       "2,279.0 read units   more than 1,000,000,000,000,000.00"},
  };
  for (const auto& c : cases) {
    PlanReport report =
        planReport(test::sourceTable(), test::targetTable(), c.shape, PeerRead::Lookup);
    report.pricePerMillion = c.price;
    const std::string text = planText(report);
    EXPECT_NE(text.find("\n  lookup (configured)   " + c.time + "\n"), std::string::npos)
        << c.what << "\n"
        << text;
    EXPECT_NE(text.find("\n  lookup (configured)   " + c.cost + "\n"), std::string::npos)
        << c.what << "\n"
        << text;
    EXPECT_EQ(text.find(" -"), std::string::npos) << c.what << "\n" << text;
  }
}

// Tables whose indexes differ: the check records that and reads nothing, and so says the plan,
// in the check's words.
TEST(PlanText, TablesWhoseSchemasDifferAreNotEstimated) {
  TableFigures target = test::targetTable();
  target.indexes[0].name = "by_week";
  const PlanReport report = planReport(test::sourceTable(), target, CheckShape{}, PeerRead::Lookup);
  EXPECT_EQ(report.schemaMismatch, "local secondary index not found in source: by_week");
  EXPECT_TRUE(report.ways.empty());
  EXPECT_EQ(planText(report), R"txt(Tables
                           items     size   average item
  source   orders          1,000   1.0 MB         1.0 KB
           index by_day    1,000   1.2 MB         1.2 KB
  target   orders_copy     1,000   4.9 MB         5.0 KB
           index by_week   1,000   5.1 MB         5.2 KB
  DynamoDB refreshes these counts and sizes only about every six hours, so the
  estimate may lag the tables.

Table schema mismatch, skip data checking: local secondary index not found in source: by_week
  The check writes this difference to its report (a table_schema_diff record) and
  reads no item: nothing to estimate.
)txt");
}

}  // namespace
}  // namespace quorlet
