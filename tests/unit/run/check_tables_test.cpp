// One run's check of a pair of tables, from the descriptions to the closed report.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "check/progress.h"
#include "console/console_lines.h"
#include "console/progress_text.h"
#include "flow/thread_start.h"
#include "planner/describe_table.h"
#include "planner/plan_builder.h"
#include "run/run.h"
#include "support/fake_clock.h"
#include "support/fake_dynamo.h"
#include "support/test_support.h"

namespace {

using namespace quorlet;

using logging::Level;
using test::FakeDynamo;
using test::FakeIndex;
using test::FakeTable;
using test::N;
using test::S;

FakeTable smallTable(int items, std::vector<FakeIndex> indexes = {}) {
  FakeTable table{{{"id", "HASH"}}, std::move(indexes), items, {}};
  for (int i = 0; i < items; ++i) {
    table.items.push_back({{"id", S("k" + std::to_string(i))}, {"n", N(std::to_string(i))}});
  }
  return table;
}

class CheckTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.logLevel = LogLevel::Debug;
    options_.source.table = "src";
    options_.target.table = "dst";
    options_.qpsFull = 100000;
    options_.qpsFullBatchNum = 16;
    options_.scanParallel = 2;
    options_.checkParallel = 2;
    options_.diffOutputFile = dir_ / "out";
    options_.diffOutputJson = "diff.json";
    options_.checkMode = CheckMode::Source;
    options_.totalSegments = options_.scanParallel;  // as validation resolves it
    log_ = test::captureLog();
  }

  Result<RunOutcome> run() { return checkTables(options_, source_, target_, clock_); }
  std::string report() const { return test::readFile(options_.diffOutputFile + "/diff.json"); }

  test::TempDir dir_;
  Settings options_;
  test::FakeClock clock_;
  FakeDynamo source_;
  FakeDynamo target_;
  std::shared_ptr<test::CaptureWriter> log_;
};

TEST_F(CheckTablesTest, MissingSourceTableSkipsTheDataCheck) {
  target_.tables["dst"] = smallTable(3);
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(log_->messages(Level::Error),
            (std::vector<std::string>{
                "DescribeTable failed for src: ResourceNotFoundException: Requested resource not "
                "found \tstatus code: 400, request id: fake-1",
                "Table schema mismatch, skip data checking: failed to get source table "
                "description",
            }));
  EXPECT_TRUE(source_.scans().empty());
  EXPECT_TRUE(target_.scans().empty());
  for (const auto& line : log_->messages(Level::Info)) {
    EXPECT_EQ(line.find("Check completed"), std::string::npos) << line;
  }

  const std::string text = report();
  EXPECT_EQ(text.find("\"source_desc\""), std::string::npos);
  EXPECT_NE(text.find("\"target_desc\":{\"table_name\":\"dst\""), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      text, m,
      std::regex("\n(\\{\"ts\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)\","
                 "\"type\":\"table_schema_diff\",\"table\":\"src\",\"peer\":\"dst\",\"error\":"
                 "\"failed to get source table description\"\\})\n\\]\\}\n$")))
      << text;
}

TEST_F(CheckTablesTest, BothTablesMissingAreBothLogged) {
  ASSERT_TRUE(run().has_value());
  auto errors = log_->messages(Level::Error);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_TRUE(errors[0].starts_with("DescribeTable failed for src: "));
  EXPECT_TRUE(errors[1].starts_with("DescribeTable failed for dst: "));
  EXPECT_EQ(errors[2],
            "Table schema mismatch, skip data checking: failed to get source table "
            "description");
}

// A table that does not exist is a finding of a completed run; one that cannot be described for
// any other reason fails the run, once the report has its schema record and closing line.
TEST_F(CheckTablesTest, OnlyATableThatDoesNotExistLeavesTheRunCompleted) {
  struct Case {
    const char* what;
    std::string describeError;  // of the target table; empty: the table does not exist
    std::string failure;        // the run's error; empty: it completes
  };
  const Case cases[] = {
      {"not found", "", ""},
      {"unreachable",
       "RequestError: send request failed\ncaused by: Post \"http://127.0.0.1:9\": refused",
       "checker runs failed[table dst could not be described]"},
      {"refused credentials",
       "UnrecognizedClientException: The security token included in the request is invalid.",
       "checker runs failed[table dst could not be described]"},
      {"throttled", "ThrottlingException: Rate exceeded",
       "checker runs failed[table dst could not be described]"},
      // only the service's own code says "not found", not a message that mentions it
      {"another code that mentions it", "ValidationException: ResourceNotFoundException: x",
       "checker runs failed[table dst could not be described]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    source_.tables["src"] = smallTable(2);
    target_.describeError.clear();
    if (!c.describeError.empty()) {
      target_.tables["dst"] = smallTable(2);
      target_.describeError["dst"] = c.describeError;
    }
    auto ran = run();
    if (c.failure.empty()) {
      ASSERT_TRUE(ran.has_value()) << ran.error().message;
      EXPECT_EQ(ran->findings, 1);
    } else {
      ASSERT_FALSE(ran.has_value());
      EXPECT_EQ(ran.error().message, c.failure);
    }
    EXPECT_TRUE(report().ends_with("\"error\":\"failed to get target table description\"}\n]}\n"))
        << report();
    EXPECT_TRUE(source_.scans().empty());
    target_.tables.clear();
  }
}

TEST_F(CheckTablesTest, FindingsAreEveryRecordButTheSummaries) {
  source_.tables["src"] = smallTable(6);
  target_.tables["dst"] = smallTable(4);                              // k4, k5 missing
  target_.tables["dst"].items[0] = {{"id", S("k0")}, {"n", N("7")}};  // differs
  auto ran = run();
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  EXPECT_EQ(ran->findings, 3);
  source_.tables["src"] = smallTable(3);
  target_.tables["dst"] = smallTable(3);
  ran = run();
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  EXPECT_EQ(ran->findings, 0);
}

TEST(DescribeTable, FailureIsToldAndLeavesNoAnswer) {
  FakeDynamo client;
  client.tables["present"] = FakeTable{{{"id", "HASH"}}, {}, 3, {}};
  auto log = test::captureLog();
  ConsoleLines console("L");
  const DescribedTable absent = describeTable(client, "absent", console);
  EXPECT_FALSE(absent.answer.has_value());
  EXPECT_FALSE(absent.keys.has_value());
  EXPECT_FALSE(absent.unreachable);  // it does not exist: a finding, not a failed run
  const DescribedTable found = describeTable(client, "present", console);
  ASSERT_TRUE(found.keys.has_value());
  EXPECT_EQ(found.keys->primaryKey.partitionKey, "id");
  EXPECT_EQ(log->messages(logging::Level::Error),
            std::vector<std::string>{"DescribeTable failed for absent: ResourceNotFoundException: "
                                     "Requested resource not found \tstatus code: 400, request "
                                     "id: fake-1"});
}

TEST(CompletedExitStatusTest, ThreeOnlyForFindingsWithFailOnIssues) {
  struct Case {
    bool failOnIssues;
    int64_t findings;
    int status;
  };
  const Case cases[] = {{false, 0, 0}, {false, 5, 0}, {true, 0, 0}, {true, 1, 3}};
  for (const auto& c : cases) {
    Settings options;
    options.failOnIssues = c.failOnIssues;
    EXPECT_EQ(completedExitStatus(options, RunOutcome{c.findings}), c.status)
        << c.failOnIssues << " " << c.findings;
  }
}

TEST_F(CheckTablesTest, CleanRunLogsNoIssuesAndIgnoresIndexFindings) {
  // The index carries only the keys, so every index item differs from its peer item while the
  // base check finds the tables equal: the index findings stay out of the final line.
  for (auto* side : {&source_, &target_}) {
    FakeTable table = smallTable(20, {FakeIndex{"byN", "n", {}, true}});
    for (auto& item : table.items) item.emplace_back("x", S("extra"));
    side->tables[side == &source_ ? "src" : "dst"] = std::move(table);
  }
  ASSERT_TRUE(run().has_value());
  EXPECT_NE(report().find("\"type\":\"index_summary\",\"table\":\"src\",\"base\":\"source\","
                          "\"peer\":\"target\",\"index_name\":\"byN\",\"summary\":{"
                          "\"compared\":20,\"diff\":20,\"missing\":0,\"error\":0}}"),
            std::string::npos);
  auto info = log_->messages(Level::Info);
  EXPECT_EQ(std::count(info.begin(), info.end(), "\033[32mTable schema validation passed"), 1);
  EXPECT_EQ(std::count(info.begin(), info.end(), "Checking src -> dst (mode: source)"), 1);
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.back(),
            "Check completed: \033[36mcompared\033[0m=\033[32m20\033[0m, no issues found ✓");
  EXPECT_TRUE(report().ends_with("\n]}\n"));
}

TEST_F(CheckTablesTest, IssuesAreCountedInColour) {
  options_.checkMode = CheckMode::Target;
  source_.tables["src"] = smallTable(5);
  target_.tables["dst"] = smallTable(8);  // k5..k7 are missing in the source
  target_.tables["dst"].items[1] = {{"id", S("k1")}, {"n", N("99")}};  // differs
  ASSERT_TRUE(run().has_value());
  auto info = log_->messages(Level::Info);
  EXPECT_EQ(std::count(info.begin(), info.end(), "Checking src -> dst (mode: target)"), 1);
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.back(),
            "Check completed: \033[32mcompared\033[32m=\033[32m8\033[0m, "
            "\033[36mdiff\033[36m=\033[36m1\033[0m, \033[33mmissing\033[33m=\033[33m3\033[0m, "
            "\033[31merror\033[31m=\033[31m0\033[0m, "
            "\033[31mtotal_issues\033[31m=\033[31m4\033[0m");
}

TEST_F(CheckTablesTest, SchemaMismatchIsRecordedWithoutCheckingData) {
  source_.tables["src"] = smallTable(2, {FakeIndex{"byN", "n", {}, false}});
  target_.tables["dst"] = smallTable(2, {FakeIndex{"byM", "n", {}, false}});
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(log_->messages(Level::Error),
            std::vector<std::string>{
                "Table schema mismatch, skip data checking: local secondary index not found in "
                "source: byM"});
  EXPECT_TRUE(source_.scans().empty());
  EXPECT_NE(report().find("\"error\":\"local secondary index not found in source: byM\"}"),
            std::string::npos);
}

TEST_F(CheckTablesTest, ReportThatCannotBeOpenedIsAnError) {
  source_.tables["src"] = smallTable(2);
  target_.tables["dst"] = smallTable(2);
  { std::ofstream(dir_ / "file") << "x"; }
  options_.diffOutputFile = dir_ / "file/sub";
  auto ran = run();
  ASSERT_FALSE(ran.has_value());
  EXPECT_TRUE(ran.error().message.starts_with(
      "checker runs failed[init diff json report failed[mkdir diffOutputFile["))
      << ran.error().message;
  EXPECT_TRUE(source_.scans().empty());
  EXPECT_TRUE(log_->messages(Level::Error).empty());
}

// A fatal error in the data check comes back as the text the run ends with; the report keeps
// what was written and has no closing line.
TEST_F(CheckTablesTest, FatalErrorLeavesTheReportUnclosedAndLogsNoCompletion) {
  source_.tables["src"] = smallTable(4);
  target_.tables["dst"] = smallTable(4);
  source_.segmentScanError[1] = "InternalServerError: injected";
  auto ran = run();
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message,
            "documentChecker[0] with baseTable[src] peerTable[dst] fetcher segment=1/2 scan "
            "failed[InternalServerError: injected]");
  EXPECT_TRUE(report().ends_with(",\"records\":[\n")) << report();
  for (const auto& line : log_->messages(Level::Info)) {
    EXPECT_EQ(line.find("Check completed"), std::string::npos) << line;
  }
}

// A checkpoint that could not be kept must not look as if it were: a run whose keeper thread the
// system will not start ends before the data check, as a fatal error.
TEST_F(CheckTablesTest, ACheckpointThreadThatCannotStartEndsTheRun) {
  source_.tables["src"] = smallTable(4);
  target_.tables["dst"] = smallTable(4);
  options_.resume = true;
  ThreadStartFault fault([](std::string_view role) { return role == "checkpoint"; });
  auto ran = run();
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message,
            "checker runs failed[start checkpoint thread failed[resource temporarily "
            "unavailable]]");
  EXPECT_EQ(fault.refused(), 1);
  EXPECT_TRUE(source_.scans().empty());
  EXPECT_TRUE(report().ends_with(",\"records\":[\n")) << report();
}

// The settings comparison stands between the schema check and the data check, and needs both
// descriptions.
TEST_F(CheckTablesTest, TableSettingsAreComparedBeforeTheData) {
  options_.checkTableSettings = true;
  source_.tables["src"] = smallTable(2);
  target_.tables["dst"] = smallTable(2);
  ASSERT_TRUE(run().has_value());
  auto info = log_->messages(Level::Info);
  auto passed = std::find(info.begin(), info.end(), "\033[32mTable schema validation passed");
  ASSERT_NE(passed, info.end());
  ASSERT_LT(passed + 2, info.end());
  EXPECT_EQ(passed[1], "Table settings match");
  EXPECT_EQ(passed[2], "Checking src -> dst (mode: source)");
  // The fakes offer neither settings call.
  EXPECT_EQ(log_->messages(Level::Warning),
            (std::vector<std::string>{
                "Table settings: ttl not compared: DescribeTimeToLive is not supported by either "
                "endpoint",
                "Table settings: pitr not compared: DescribeContinuousBackups is not supported "
                "by either endpoint",
            }));

  target_.tables.clear();
  log_ = test::captureLog();
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(log_->messages(Level::Warning),
            std::vector<std::string>{
                "Table settings not compared: failed to get target table description"});
  EXPECT_EQ(report().find("table_settings_diff"), std::string::npos);
}

}  // namespace

// The data check counts into the run's progress: each pipeline is a stage of its own (the table
// with DescribeTable's count, then each index without one), and findings add up over the run.
TEST_F(CheckTablesTest, ProgressFollowsTheStages) {
  source_.tables["src"] = smallTable(6);
  source_.tables["src"].itemCount = 9;
  target_.tables["dst"] = smallTable(6);
  target_.tables["dst"].items.pop_back();                              // k5 missing
  target_.tables["dst"].items[1] = {{"id", S("k1")}, {"n", N("99")}};  // differs
  Progress progress(clock_);
  ASSERT_TRUE(checkTables(options_, source_, target_, clock_, &progress).has_value());
  ProgressSnapshot table = progress.snapshot();
  ASSERT_TRUE(table.stage);
  EXPECT_EQ(stageName(*table.stage), "table src");
  EXPECT_EQ(table.scanned, 6);
  EXPECT_EQ(table.compared, 6);
  EXPECT_EQ(table.findings, 2);
  EXPECT_EQ(table.expectedItems, 9);
  EXPECT_TRUE(table.stageEnded);

  // Sampled out items are scanned but not compared; an index stage follows the table's.
  options_.sample = 3;
  options_.diffOutputFile = dir_ / "sampled";
  source_.tables["src"] = smallTable(40, {FakeIndex{"byN", "n", {}, false}});
  target_.tables["dst"] = smallTable(40, {FakeIndex{"byN", "n", {}, false}});
  source_.tables["src"].itemCount = 40;
  Progress sampled(clock_);
  ASSERT_TRUE(checkTables(options_, source_, target_, clock_, &sampled).has_value());
  ProgressSnapshot index = sampled.snapshot();
  ASSERT_TRUE(index.stage);
  EXPECT_EQ(stageName(*index.stage), "table src index byN");
  EXPECT_EQ(index.scanned, 40);
  EXPECT_LT(index.compared, 40);
  EXPECT_EQ(index.findings, 0);
  EXPECT_EQ(index.expectedItems, 0);
  EXPECT_TRUE(index.stageEnded);
}

namespace {

// The repair file is made with the report and completed with it: one line per finding of the
// table, none for the same items found again through the index.
TEST_F(CheckTablesTest, RepairFileHasALinePerTableFinding) {
  options_.repairOutput = "repair.jsonl";
  source_.tables["src"] = smallTable(4, {FakeIndex{"byN", "n", {}, true}});
  target_.tables["dst"] = smallTable(3, {FakeIndex{"byN", "n", {}, true}});  // k3 is missing
  target_.tables["dst"].items[1] = {{"id", S("k1")}, {"n", N("99")}};
  ASSERT_TRUE(run().has_value());
  EXPECT_NE(report().find("\"type\":\"index_item_diff\""), std::string::npos);
  EXPECT_NE(report().find("\"type\":\"index_item_missing_in_peer\""), std::string::npos);

  const std::string path = options_.diffOutputFile + "/repair.jsonl";
  std::vector<std::string> lines;
  std::istringstream file(test::readFile(path));
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"PutRequest":{"Item":{"id":{"S":"k1"},"n":{"N":"1"}}}})",
                       R"({"PutRequest":{"Item":{"id":{"S":"k3"},"n":{"N":"3"}}}})",
                   }));
  auto info = log_->messages(Level::Info);
  EXPECT_EQ(std::count(info.begin(), info.end(), "Repair file: " + path), 1);
}

TEST_F(CheckTablesTest, RepairFileThatCannotBeCreatedIsAnError) {
  options_.repairOutput = "repair.jsonl";
  source_.tables["src"] = smallTable(2);
  target_.tables["dst"] = smallTable(2);
  const std::string path = options_.diffOutputFile + "/repair.jsonl";
  std::filesystem::create_directories(path);
  auto ran = run();
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message, "checker runs failed[create repair file[" + path +
                                     "] failed[open " + path + ": is a directory]]");
  EXPECT_TRUE(source_.scans().empty());
}

}  // namespace
