#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include "check/document_checker.h"
#include "fake_dynamo.h"
#include "test_support.h"

// The checking engine's failures that end the process, the items it drops, and the limits and
// page sizes it asks for.

namespace {

using logging::Level;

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

// The records part of a report (everything after the header line), without the time stamps.
std::string recordsWithoutTs(const std::string& report) {
  const std::string opening = "\"records\":[\n";
  auto at = report.find(opening);
  if (at == std::string::npos) return "<no records array in: " + report + ">";
  static const std::regex ts("\\{\"ts\":\"[^\"]*\",");
  return std::regex_replace(report.substr(at + opening.size()), ts, "{");
}

class EngineFixture {
 protected:
  void prepare() {
    dir_ = freshOutputDir(std::string("edge-") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    setTestOptions(dir_);
    source_ = std::make_shared<FakeDynamo>();
    target_ = std::make_shared<FakeDynamo>();
    source_->tables["src"] = sameTable();
    target_->tables["dst"] = sameTable();
    log_ = captureLog();
  }

  std::unique_ptr<DocumentChecker> newChecker() {
    auto checker = NewDocumentChecker(0, "src", "dst", source_, target_);
    checker->setQosTick(std::chrono::milliseconds(1));
    return checker;
  }

  // Runs one checker into a fresh report and closes the report.
  CheckCounts run(const std::function<void(DocumentChecker&)>& adjust = {}) {
    EXPECT_TRUE(initReporterWithDesc(std::nullopt, std::nullopt).has_value());
    auto checker = newChecker();
    if (adjust) adjust(*checker);
    CheckCounts counts = checker->Run();
    closeReporter();
    return counts;
  }

  // Opens the report and runs one checker, for a death test: the report is opened in the child
  // only, so whatever the file holds afterwards is what the crashing process left behind.
  void runUntilCrash() {
    if (!initReporterWithDesc(std::nullopt, std::nullopt)) return;
    newChecker()->Run();
  }

  std::string reportPath() const { return dir_ + "/diff.json"; }

  std::string dir_;
  std::shared_ptr<FakeDynamo> source_;
  std::shared_ptr<FakeDynamo> target_;
  std::shared_ptr<CaptureWriter> log_;
};

const std::string kThrottled =
    "ProvisionedThroughputExceededException: Rate exceeded\n\tstatus code: 400, request id: "
    "fake-3";

struct CrashCase {
  std::string name;
  std::function<void(FakeDynamo& source, FakeDynamo& target)> breakTables;
  std::string crash;    // the message on stderr, after the checker label
  std::string records;  // the report after its header, time stamps removed
};

void PrintTo(const CrashCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kTableSummary =
    "{\"type\":\"table_summary\",\"table\":\"src\",\"base\":\"source\",\"peer\":\"target\","
    "\"summary\":{\"compared\":12,\"diff\":0,\"missing\":0,\"error\":0}}";

const std::vector<CrashCase> kCrashCases = {
    {"FirstIndexScanFails",
     [](FakeDynamo& source, FakeDynamo&) { source.indexScanError["byN"] = kThrottled; },
     "fetcherIndex scan index[byN] failed[" + kThrottled + "]",
     // No summary for the failed index, none for the one after it, and no closing tail.
     kTableSummary},
    {"LaterIndexScanFails",
     [](FakeDynamo& source, FakeDynamo&) { source.indexScanError["byM"] = kThrottled; },
     "fetcherIndex scan index[byM] failed[" + kThrottled + "]",
     kTableSummary +
         ",\n{\"type\":\"index_summary\",\"table\":\"src\",\"base\":\"source\",\"peer\":"
         "\"target\",\"index_name\":\"byN\",\"summary\":{\"compared\":12,\"diff\":0,\"missing\":"
         "0,\"error\":0}}"},
    {"BaseItemCannotBeDecoded",
     [](FakeDynamo& source, FakeDynamo&) { setAttr(source.tables["src"].items[5], "n", N("abc")); },
     "unmarshal base item failed[ParseFloat: parsing \"abc\": invalid syntax]",
     // The peers of all other items are equal, so nothing at all is recorded.
     ""},
    {"PeerTableCannotBeDescribed", [](FakeDynamo&, FakeDynamo& target) { target.tables.clear(); },
     "check outline failed[describe peer table failed[ResourceNotFoundException: Requested "
     "resource not found\n\tstatus code: 400, request id: fake-1]]",
     "{\"type\":\"table_outline_error\",\"table\":\"src\",\"base\":\"source\",\"peer\":"
     "\"target\",\"error\":\"describe peer table failed[ResourceNotFoundException: Requested "
     "resource not found\\n\\tstatus code: 400, request id: fake-1]\"}"},
};

// A crash ends the process on purpose with its workers unjoined, some of them already finished;
// ThreadSanitizer would call those leaked and add its report to the crash text. For the lifetime of
// this guard, death test children (started with this environment) leave thread leaks unreported;
// races are still reported.
class ThreadLeaksUnreportedInChild {
 public:
  ThreadLeaksUnreportedInChild() {
    const char* old = std::getenv("TSAN_OPTIONS");
    if (old) old_ = old;
    ::setenv("TSAN_OPTIONS", (old_.value_or("") + " report_thread_leaks=0").c_str(), 1);
  }
  ~ThreadLeaksUnreportedInChild() {
    if (old_) {
      ::setenv("TSAN_OPTIONS", old_->c_str(), 1);
    } else {
      ::unsetenv("TSAN_OPTIONS");
    }
  }

 private:
  std::optional<std::string> old_;
};

class EngineCrashTest : public EngineFixture, public ::testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override { prepare(); }
};

TEST_P(EngineCrashTest, ExitsWithStatusTwoLeavingTheReportUnclosed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CrashCase& c = GetParam();
  c.breakTables(*source_, *target_);
  ThreadLeaksUnreportedInChild leaksAreExpected;
  EXPECT_EXIT(runUntilCrash(), ::testing::ExitedWithCode(2),
              ::testing::StrEq(kLabel + " " + c.crash + "\n"));
  EXPECT_EQ(recordsWithoutTs(readFile(reportPath())), c.records);
}

INSTANTIATE_TEST_SUITE_P(Failures, EngineCrashTest, ::testing::ValuesIn(kCrashCases),
                         [](const auto& info) { return info.param.name; });

class EngineEdgeTest : public EngineFixture, public ::testing::Test {
 protected:
  void SetUp() override { prepare(); }
};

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

    CheckCounts counts = run();
    EXPECT_EQ(counts.compared, kItems - 1);
    EXPECT_EQ(counts.diff + counts.missing + counts.error, 0);
    EXPECT_EQ(log_->messages(Level::Error), std::vector<std::string>{c.error});
    auto gets = target_->gets();
    ASSERT_EQ(gets.size(), static_cast<std::size_t>(kItems - 1));
    for (const auto& key : gets) EXPECT_NE(*findAttribute(key, "pk")->S, "k04");
    EXPECT_EQ(
        recordsWithoutTs(readFile(reportPath())),
        "{\"type\":\"table_summary\",\"table\":\"src\",\"base\":\"source\",\"peer\":"
        "\"target\",\"summary\":{\"compared\":11,\"diff\":0,\"missing\":0,\"error\":0}}\n]}\n");
  }
}

// Every worker's limiter and every Scan page size, read from the values the workers hand over
// rather than from timing the requests. A limit of 0 is what a scan worker asks for when there are
// more segments than requests per second; the limiter itself raises it to 1 (see the Qos tests).
TEST_F(EngineEdgeTest, WorkersAskForTheirRateLimitsAndPageSize) {
  struct Case {
    int64_t qpsFull, scanParallel, checkParallel, batch;
    int64_t scanLimit;
  };
  const std::vector<Case> cases = {
      {10, 4, 3, 5, 2},
      {3, 4, 2, 7, 0},
      {8, 1, 1, 3, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("qps_full={} scan_parallel={}", c.qpsFull, c.scanParallel));
    prepare();
    Opts.QpsFull = c.qpsFull;
    Opts.ScanParallel = c.scanParallel;
    Opts.CheckParallel = c.checkParallel;
    Opts.QpsFullBatchNum = c.batch;

    std::mutex mutex;  // guards limits: the workers report from their own threads
    std::map<std::string, std::vector<int64_t>> limits;
    CheckCounts counts = run([&](DocumentChecker& checker) {
      checker.observeQosLimits([&](std::string_view worker, int64_t limit) {
        std::lock_guard lock(mutex);
        limits[std::string(worker)].push_back(limit);
      });
    });
    EXPECT_EQ(counts.compared, kItems);

    const std::map<std::string, std::vector<int64_t>> expected = {
        {"fetcherBaseSegment", std::vector<int64_t>(c.scanParallel, c.scanLimit)},
        {"executorPeerWorker", std::vector<int64_t>(c.checkParallel, c.qpsFull)},
        {"fetcherIndex", {c.qpsFull, c.qpsFull}},  // byN, byM
        {"executorIndexPeer", {c.qpsFull, c.qpsFull}},
    };
    EXPECT_EQ(limits, expected);

    std::set<std::string> indexesScanned;
    for (const auto& scan : source_->scans()) {
      EXPECT_EQ(scan.Limit, c.batch) << scan.IndexName.value_or("base");
      if (scan.IndexName) indexesScanned.insert(*scan.IndexName);
    }
    EXPECT_EQ(indexesScanned, (std::set<std::string>{"byN", "byM"}));
  }
}

}  // namespace
