// The checking engine's fatal failures, the items it drops, and the limits and page sizes it asks
// for.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "engine_fixture.h"
#include "flow/thread_start.h"
#include "support/fake_clock.h"
#include "support/fake_dynamo.h"

namespace {

using namespace quorlet;
using logging::Level;
using test::FakeDynamo;
using test::FakeIndex;
using test::FakeTable;
using test::N;
using test::S;

const std::string kLabel = "documentChecker[0] with baseTable[src] peerTable[dst]";
constexpr int kItems = 12;

// Both tables alike: every item has the keys pk and sk and the attribute n; every other item also
// has m. byN and byM are local indexes on n and m that carry whole items.
FakeTable sameTable() {
  FakeTable table{{{"pk", "HASH"}, {"sk", "RANGE"}},
                  {FakeIndex{"byN", "n", {}, false}, FakeIndex{"byM", "m", {}, false}},
                  kItems,
                  {}};
  for (int i = 0; i < kItems; ++i) {
    AttributeMap item = {{"pk", S(fmt::format("k{:02}", i))},
                         {"sk", N(std::to_string(i % 3))},
                         {"n", N(std::to_string(i * 10))}};
    if (i % 2 == 0) item.emplace_back("m", S("even"));
    table.items.push_back(std::move(item));
  }
  return table;
}

void setAttr(AttributeMap& item, const std::string& name, AttributeValue value) {
  for (auto& [n, v] : item) {
    if (n == name) v = std::move(value);
  }
}

class EngineFixture {
 protected:
  void prepare() {
    options_ = test::engineSettings(dir_ / "out");
    source_ = std::make_unique<FakeDynamo>();
    target_ = std::make_unique<FakeDynamo>();
    source_->tables["src"] = sameTable();
    target_->tables["dst"] = sameTable();
    log_ = test::captureLog();
  }

  // Runs one checker into a fresh report. A run that succeeds closes the report; one that fails
  // leaves it as a failed run does.
  Result<TableSummary> run(const LimitObserver& observer = {}) {
    auto report = test::openReport(options_);
    test::EngineHooks hooks;
    hooks.limits = observer;
    auto counts = test::runEngine(options_, *source_, *target_, *report, clock_, hooks);
    if (counts) report->close();
    return counts;
  }

  std::string records() const {
    return test::recordsWithoutTs(test::readFile(options_.diffOutputFile + "/diff.json"));
  }

  test::TempDir dir_;
  Settings options_;
  test::FakeClock clock_;
  std::unique_ptr<FakeDynamo> source_;
  std::unique_ptr<FakeDynamo> target_;
  std::shared_ptr<test::CaptureWriter> log_;
};

const std::string kThrottled =
    "ProvisionedThroughputExceededException: Rate exceeded\n\tstatus code: 400, request id: "
    "fake-3";

struct FailureCase {
  std::string name;
  std::function<void(FakeDynamo& source, FakeDynamo& target)> breakTables;
  std::string error;    // the text the run ends with, after the checker label
  std::string records;  // the report after its header, time stamps removed
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kTableSummary =
    "{\"type\":\"table_summary\",\"table\":\"src\",\"base\":\"source\",\"peer\":\"target\","
    "\"summary\":{\"compared\":12,\"diff\":0,\"missing\":0,\"error\":0}}";

// After a fatal error the report holds what was written before it, no summary for the pipeline
// that failed, nothing of the pipelines after it, and no closing line.
const std::vector<FailureCase> kFailureCases = {
    {"FirstIndexScanFails",
     [](FakeDynamo& source, FakeDynamo&) { source.indexScanError["byN"] = kThrottled; },
     "fetcherIndex scan index[byN] failed[" + kThrottled + "]", kTableSummary},
    {"LaterIndexScanFails",
     [](FakeDynamo& source, FakeDynamo&) { source.indexScanError["byM"] = kThrottled; },
     "fetcherIndex scan index[byM] failed[" + kThrottled + "]",
     kTableSummary +
         ",\n{\"type\":\"index_summary\",\"table\":\"src\",\"base\":\"source\",\"peer\":"
         "\"target\",\"index_name\":\"byN\",\"summary\":{\"compared\":12,\"diff\":0,\"missing\":"
         "0,\"error\":0}}"},
    {"OneTableSegmentFails",
     [](FakeDynamo& source, FakeDynamo&) { source.segmentScanError[2] = kThrottled; },
     "fetcher segment=2/4 scan failed[" + kThrottled + "]",
     // The peers of all other items are equal, so nothing at all is recorded.
     ""},
    {"BaseItemCannotBeDecoded",
     [](FakeDynamo& source, FakeDynamo&) { setAttr(source.tables["src"].items[5], "n", N("abc")); },
     "unmarshal base item failed[ParseFloat: parsing \"abc\": invalid syntax]", ""},
    // Both tables alike, so that the schemas agree, but with two partition keys each: no key to
    // look items up by.
    {"KeySchemaCannotBeRead",
     [](FakeDynamo& source, FakeDynamo& target) {
       source.tables["src"].keySchema = {{"pk", "HASH"}, {"sk", "HASH"}};
       target.tables["dst"].keySchema = {{"pk", "HASH"}, {"sk", "HASH"}};
     },
     "check outline failed[parse primary and sort key failed[duplicate primary key type[sk]]]",
     "{\"type\":\"table_outline_error\",\"table\":\"src\",\"base\":\"source\",\"peer\":"
     "\"target\",\"error\":\"parse primary and sort key failed[duplicate primary key "
     "type[sk]]\"}"},
};

class EngineFailureTest : public EngineFixture, public ::testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override { prepare(); }
};

TEST_P(EngineFailureTest, ReturnsTheErrorLeavingTheReportUnclosed) {
  const FailureCase& c = GetParam();
  c.breakTables(*source_, *target_);
  auto ran = run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, kLabel + " " + c.error);
  EXPECT_EQ(records(), c.records);
}

INSTANTIATE_TEST_SUITE_P(Failures, EngineFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return info.param.name; });

class EngineEdgeTest : public EngineFixture, public ::testing::Test {
 protected:
  void SetUp() override { prepare(); }
};

// A failed scan stops its pipeline: no further page is asked for, nothing is looked up, and the
// failure is the stages' last word: none of them reports its normal end.
TEST_F(EngineEdgeTest, FailedScanStopsThePipeline) {
  options_.scanParallel = 1;
  source_->scanError["src"] = kThrottled;
  auto ran = run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, kLabel + " fetcher segment=0/1 scan failed[" + kThrottled + "]");
  EXPECT_EQ(source_->scans().size(), 1u);
  EXPECT_TRUE(target_->gets().empty());
  std::vector<std::string> lines = log_->messages(Level::Info);
  for (const auto& line : log_->messages(Level::Debug)) lines.push_back(line);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(" close "), std::string::npos) << line;
    EXPECT_EQ(line.find(" done"), std::string::npos) << line;
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), kLabel + " start fetcherBaseSegment segment=0/1"),
            lines.end());
}

// A fatal error while lookups are out: the pipeline sends no more, waits for the answers of those
// out (the peer gives them only after a quiet spell, long after the error) and only then returns
// the error.
TEST_F(EngineEdgeTest, FatalErrorWaitsForTheLookupsOut) {
  struct Case {
    int64_t checkParallel, batch;
  };
  for (const Case& c : {Case{4, 1}, Case{2, 2}}) {
    SCOPED_TRACE(fmt::format("check_parallel {}, batch {}", c.checkParallel, c.batch));
    prepare();
    options_.scanParallel = 1;
    options_.checkParallel = c.checkParallel;
    options_.lookupBatchSize = c.batch;
    options_.qpsFullBatchNum = 4;
    target_->answerLater(
        {1000, test::LaterAnswers::Order::AsSent, {}, std::chrono::milliseconds(200)});
    // Item 6 is on the second page, which comes only once the first page's items are out.
    setAttr(source_->tables["src"].items[6], "n", N("abc"));
    source_->onScan = [&](const ScanRequest& request, const ScanPage&) {
      if (!request.exclusiveStartKey) return;
      EXPECT_TRUE(test::eventually(
          [&] { return target_->outstanding() == static_cast<std::size_t>(c.checkParallel); }));
    };
    auto ran = run();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message,
              kLabel + " unmarshal base item failed[ParseFloat: parsing \"abc\": invalid syntax]");
    EXPECT_EQ(target_->outstanding(), 0u);
    EXPECT_EQ(target_->mostOutstanding(), static_cast<std::size_t>(c.checkParallel));
    EXPECT_EQ(target_->gets().size(), 4u);
    EXPECT_EQ(records(), "");
  }
}

// A thread the system will not start is the pipeline's fatal error, like a failed Scan: the
// stages started by then stop and are joined, and the run returns the error with the report
// unclosed, for whichever of its threads it is.
TEST_F(EngineEdgeTest, AThreadThatCannotStartIsAFatalError) {
  struct Case {
    const char* role;
    int refusedStart;  // of that role, from 0
    int64_t recheckDelayMs;
  } cases[] = {
      {"decoder", 0, 0}, {"decoder", 3, 0},    {"scanner", 0, 0},
      {"scanner", 2, 0}, {"settling", 0, 100}, {"recheck", 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.role, c.refusedStart));
    prepare();
    options_.recheckDelayMs = c.recheckDelayMs;
    std::atomic<int> starts{0};
    ThreadStartFault fault([&](std::string_view role) {
      return role == c.role && starts.fetch_add(1) == c.refusedStart;
    });
    auto ran = run();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message,
              kLabel + " start " + c.role + " thread failed[resource temporarily unavailable]");
    EXPECT_EQ(fault.refused(), 1);
    EXPECT_EQ(records(), "");
    // Without its decoders the pipeline starts no scanner; without a way to settle, nothing is
    // looked up.
    if (std::string_view(c.role) == "decoder") EXPECT_TRUE(source_->scans().empty());
    if (c.recheckDelayMs > 0) EXPECT_TRUE(target_->gets().empty());
  }
}

TEST_F(EngineEdgeTest, BaseItemWithoutAKeyIsLoggedAndNotCounted) {
  struct Case {
    std::string dropped;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"pk", kLabel + " base item missing primary key field[pk]"},
      {"sk", kLabel + " base item missing sort key field[sk]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dropped);
    prepare();
    source_->tables["src"].indexes.clear();
    target_->tables["dst"].indexes.clear();
    auto& item = source_->tables["src"].items[4];
    std::erase_if(item, [&](const auto& e) { return e.first == c.dropped; });

    auto counts = run();
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ(counts->compared, kItems - 1);
    EXPECT_EQ(counts->diff + counts->missing + counts->error, 0);
    EXPECT_EQ(log_->messages(Level::Error), std::vector<std::string>{c.error});
    auto gets = target_->gets();
    ASSERT_EQ(gets.size(), static_cast<std::size_t>(kItems - 1));
    for (const auto& key : gets) EXPECT_NE(*findAttribute(key, "pk")->s(), "k04");
    EXPECT_EQ(
        records(),
        "{\"type\":\"table_summary\",\"table\":\"src\",\"base\":\"source\",\"peer\":"
        "\"target\",\"summary\":{\"compared\":11,\"diff\":0,\"missing\":0,\"error\":0}}\n]}\n");
  }
}

// Every limiter and every Scan page size, read from the values the stages hand over rather than
// from timing the requests. A limit of 0 is what a scan worker asks for when there are more
// segments than requests per second; the limiter itself raises it to 1 (see the limiter's tests).
// The lookups of a pipeline share one limiter: check_parallel times qps_full, as many requests as
// check_parallel workers of qps_full each; an index's lookups get qps_full, unless index_parallel
// makes them as wide as the table's.
TEST_F(EngineEdgeTest, StagesAskForTheirRateLimitsAndPageSize) {
  struct Case {
    int64_t qpsFull, scanParallel, checkParallel, batch;
    bool indexParallel;
    int64_t scanLimit;
  };
  const std::vector<Case> cases = {
      {10, 4, 3, 5, false, 2},
      {3, 4, 2, 7, false, 0},
      {8, 1, 1, 3, false, 8},
      {10, 4, 3, 5, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("qps_full={} scan_parallel={} index_parallel={}", c.qpsFull,
                             c.scanParallel, c.indexParallel));
    prepare();
    options_.qpsFull = c.qpsFull;
    options_.scanParallel = c.scanParallel;
    options_.checkParallel = c.checkParallel;
    options_.qpsFullBatchNum = c.batch;
    options_.indexParallel = c.indexParallel;

    std::mutex mutex;  // guards limits: the workers report from their own threads
    std::map<std::string, std::vector<int64_t>> limits;
    // The limiters as the workers that own them are named in the console's lines.
    auto worker = [](PassKind pass, events::Stage stage) -> std::string {
      const bool scan = stage == events::Stage::Scan;
      if (pass == PassKind::Index) return scan ? "fetcherIndex" : "executorIndexPeer";
      return scan ? "fetcherBaseSegment" : "executorPeerWorker";
    };
    auto counts = run([&](PassKind pass, events::Stage stage, int64_t limit) {
      std::lock_guard lock(mutex);
      limits[worker(pass, stage)].push_back(limit);
    });
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ(counts->compared, kItems);

    const int64_t tableLookups = c.checkParallel * c.qpsFull;
    std::map<std::string, std::vector<int64_t>> expected = {
        {"fetcherBaseSegment", std::vector<int64_t>(c.scanParallel, c.scanLimit)},
        {"executorPeerWorker", {tableLookups}},
        {"fetcherIndex", {c.qpsFull, c.qpsFull}},  // byN, byM
        {"executorIndexPeer", {c.qpsFull, c.qpsFull}},
    };
    if (c.indexParallel) {
      expected["fetcherIndex"] = std::vector<int64_t>(2 * c.scanParallel, c.scanLimit);
      expected["executorIndexPeer"] = {tableLookups, tableLookups};
    }
    EXPECT_EQ(limits, expected);

    std::set<std::string> indexesScanned;
    for (const auto& scan : source_->scans()) {
      EXPECT_EQ(scan.limit, c.batch) << scan.indexName.value_or("base");
      if (scan.indexName) indexesScanned.insert(*scan.indexName);
    }
    EXPECT_EQ(indexesScanned, (std::set<std::string>{"byN", "byM"}));
  }
}

}  // namespace
