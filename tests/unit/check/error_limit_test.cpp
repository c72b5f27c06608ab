// max_errors: the failed lookups of a whole run (table and indexes together) stop it once they
// reach the limit; the summary of the pipeline under way says "aborted", the report is closed
// and the run fails naming the count and the last error. Below the limit, or without one,
// nothing changes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_dynamo.h"

namespace {

using namespace quorlet;
using test::FakeDynamo;
using test::FakeIndex;
using test::FakeTable;
using test::N;
using test::S;

constexpr int kItems = 40;
const std::string kQueryError =
    "ProvisionedThroughputExceededException: Rate exceeded\n\tstatus code: 400, request id: "
    "fake-2";

std::string pkOf(int i) {
  return fmt::format("item-{:02}", i);
}

FakeTable tableOf(int items) {
  FakeTable table{
      {{"pk", "HASH"}, {"sk", "RANGE"}}, {FakeIndex{"byVal", "val", {}, false}}, items, {}};
  for (int i = 0; i < items; ++i) {
    table.items.push_back({{"pk", S(pkOf(i))}, {"sk", N("1")}, {"val", N(std::to_string(i))}});
  }
  return table;
}

std::set<std::string> firstPks(int count) {
  std::set<std::string> pks;
  for (int i = 0; i < count; ++i) pks.insert(pkOf(i));
  return pks;
}

struct Summary {
  int64_t compared = -1;
  int64_t error = -1;
  bool aborted = false;
};

struct LimitCase {
  std::string name;
  int64_t maxErrors;
  int failing;        // the first this many items' lookups fail, in the table and the index alike
  bool stops;         // the run fails with the max_errors message
  bool tableAborted;  // where the limit is reached: the table, the index, or neither
  bool indexChecked;
  bool indexAborted;
};

class ErrorLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ErrorLimitTest, StopsAtTheLimitWithAClosedReportAndAbortedSummary) {
  const LimitCase& c = GetParam();
  test::TempDir dir;
  Settings options = test::engineSettings(dir.path() / "out");
  options.maxErrors = c.maxErrors;
  options.scanParallel = 2;
  options.checkParallel = 2;
  options.qpsFullBatchNum = 4;
  FakeDynamo source;
  FakeDynamo target;
  source.tables["src"] = tableOf(kItems);
  target.tables["dst"] = tableOf(kItems);
  target.failGetForPk = firstPks(c.failing);
  test::FakeClock clock;

  auto report = test::openReport(options);
  auto counts = test::runEngine(options, source, target, *report, clock);
  const std::string text = test::readFile(options.diffOutputFile + "/diff.json");
  // A run that stops has closed its report itself; one that completes leaves that to its caller.
  EXPECT_EQ(text.ends_with("\n]}\n"), c.stops);
  report->close();

  test::ReportRecords records(options.diffOutputFile + "/diff.json");
  auto read = [](simdjson::dom::object record) {
    simdjson::dom::object s = record["summary"];
    Summary out{int64_t(s["compared"]), int64_t(s["error"]), false};
    bool aborted = false;
    if (s["aborted"].get(aborted) == simdjson::SUCCESS) {
      EXPECT_TRUE(aborted) << "written only when true";
      out.aborted = true;
    }
    return out;
  };
  auto tables = records.ofType("table_summary");
  auto indexes = records.ofType("index_summary");
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(indexes.size(), c.indexChecked ? 1u : 0u);
  const Summary table = read(tables[0]);
  EXPECT_EQ(table.aborted, c.tableAborted);
  int64_t errors = table.error;
  if (c.indexChecked) {
    const Summary index = read(indexes[0]);
    EXPECT_EQ(index.aborted, c.indexAborted);
    errors += index.error;
  }
  // Every error counted is a record of its own.
  EXPECT_EQ(errors, static_cast<int64_t>(records.ofType("item_error").size() +
                                         records.ofType("index_item_error").size()));

  if (!c.stops) {
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ(errors, (c.indexChecked ? 2 : 1) * c.failing);
    EXPECT_EQ(table.compared, kItems);
    return;
  }
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().message,
            fmt::format("Stopped after {} lookup errors (max_errors): {}", errors, kQueryError));
  // Reached, but only the lookups already out when it was may add to it.
  EXPECT_GE(errors, c.maxErrors);
  EXPECT_LE(errors, c.maxErrors + options.checkParallel);
  // The summary line itself names the member last, after the counts.
  EXPECT_NE(
      text.find("\"error\":" + std::to_string(c.tableAborted ? table.error : errors - table.error) +
                ",\"aborted\":true}"),
      std::string::npos)
      << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorLimitTest,
    ::testing::Values(LimitCase{"no_limit", 0, 10, false, false, true, false},
                      LimitCase{"limit_above_all_failures", 21, 10, false, false, true, false},
                      LimitCase{"dead_peer_stops_the_table", 5, kItems, true, true, false, false},
                      LimitCase{"first_error_stops", 1, kItems, true, true, false, false},
                      LimitCase{"limit_reached_in_the_index", 15, 10, true, false, true, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// With the peer scanned, the reverse check's lookups are the table pass's: when they reach the
// limit, the pass's reverse summary is written all the same, marked aborted like the table's, and
// the two summaries count every error record the pass wrote.
TEST(ErrorLimitScanningThePeerTest, AnAbortedPassWritesBothSummariesCountingEveryError) {
  constexpr int kExtra = 12;  // items only the peer holds, whose lookups in the base fail
  for (int64_t batch : {int64_t{1}, int64_t{4}}) {
    SCOPED_TRACE(fmt::format("batch {}", batch));
    test::TempDir dir;
    Settings options = test::engineSettings(dir.path() / "out");
    options.maxErrors = 3;
    options.scanParallel = 1;
    options.checkParallel = 2;
    options.lookupBatchSize = batch;
    options.qpsFullBatchNum = 4;
    options.reverseCheck = true;
    options.peerRead = PeerRead::Scan;
    FakeDynamo source;
    FakeDynamo target;
    source.tables["src"] = tableOf(kItems);
    target.tables["dst"] = tableOf(kItems);
    source.tables["src"].indexes.clear();
    target.tables["dst"].indexes.clear();
    for (int i = 0; i < kExtra; ++i) {
      const std::string pk = fmt::format("extra-{:02}", i);
      target.tables["dst"].items.push_back({{"pk", S(pk)}, {"sk", N("1")}, {"val", N("0")}});
      source.failGetForPk.insert(pk);
      source.failBatchForPk.insert(pk);
    }
    test::FakeClock clock;

    auto report = test::openReport(options);
    auto counts = test::runEngine(options, source, target, *report, clock);
    ASSERT_FALSE(counts);
    EXPECT_TRUE(counts.error().message.starts_with("Stopped after ")) << counts.error().message;
    const std::string text = test::readFile(options.diffOutputFile + "/diff.json");
    ASSERT_TRUE(text.ends_with("\n]}\n")) << text;

    test::ReportRecords records(options.diffOutputFile + "/diff.json");
    auto tables = records.ofType("table_summary");
    auto reverses = records.ofType("reverse_summary");
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(reverses.size(), 1u);
    int64_t errors = 0;
    for (auto summary : {tables[0], reverses[0]}) {
      simdjson::dom::object s = summary["summary"];
      bool aborted = false;
      EXPECT_EQ(s["aborted"].get(aborted), simdjson::SUCCESS);
      EXPECT_TRUE(aborted);
      errors += int64_t(s["error"]);
    }
    EXPECT_GE(errors, options.maxErrors);
    EXPECT_EQ(errors, static_cast<int64_t>(records.ofType("item_error").size()));
  }
}

}  // namespace
