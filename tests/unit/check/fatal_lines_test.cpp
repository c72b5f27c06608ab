// The words of the engine's fatal errors: each failure as a typed value, worded by the console
// layer byte for byte as the run prints it, with its cause's code kept; and a scan's code carried
// from the client through the pipeline and the engine to the run's error.
#include "console/fatal_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_dynamo.h"

namespace {

using namespace quorlet;
using test::FakeDynamo;
using test::FakeTable;
using test::N;
using test::S;

const std::string kLabel = "documentChecker[0] with baseTable[src] peerTable[dst]";

struct LineCase {
  std::string name;
  CheckFailure failure;
  std::string line;
};

const std::vector<LineCase> kLines = {
    {"table scan",
     {failure::ScanFailed{PassKind::Table, false, 2, 4, ""}, {"Throttled", ErrorCode::Throttled}},
     kLabel + " fetcher segment=2/4 scan failed[Throttled]"},
    {"peer's table scan",
     {failure::ScanFailed{PassKind::Table, true, 1, 3, ""}, {"reset", ErrorCode::Io}},
     kLabel + " peer fetcher segment=1/3 scan failed[reset]"},
    {"index scan",
     {failure::ScanFailed{PassKind::Index, false, 0, 1, "byN"}, {"no", ErrorCode::Refused}},
     kLabel + " fetcherIndex scan index[byN] failed[no]"},
    {"peer's index scan",
     {failure::ScanFailed{PassKind::Index, true, 0, 1, "byN"}, {"no", ErrorCode::Refused}},
     kLabel + " peer fetcherIndex scan index[byN] failed[no]"},
    {"reverse scan",
     {failure::ScanFailed{PassKind::Reverse, false, 0, 2, ""}, {"gone", ErrorCode::NotFound}},
     kLabel + " reverse fetcher segment=0/2 scan failed[gone]"},
    {"base item",
     {failure::ItemUndecodable{false}, {"bad number", ErrorCode::InvalidInput}},
     kLabel + " unmarshal base item failed[bad number]"},
    {"peer item",
     {failure::ItemUndecodable{true}, {"bad number", ErrorCode::InvalidInput}},
     kLabel + " unmarshal peer item failed[bad number]"},
    {"report during a pass",
     {failure::ReportUnwritable{true}, {"", ErrorCode::Io}},
     kLabel + " write report failed"},
    {"report after the check",
     {failure::ReportUnwritable{false}, {"", ErrorCode::Io}},
     "write report failed"},
    {"thread",
     {failure::ThreadNotStarted{"decoder"},
      {"start decoder thread failed[resource temporarily unavailable]", ErrorCode::Io}},
     kLabel + " start decoder thread failed[resource temporarily unavailable]"},
    {"outline",
     {failure::OutlineUnusable{},
      {"parse primary and sort key failed[x]", ErrorCode::InvalidInput}},
     kLabel + " check outline failed[parse primary and sort key failed[x]]"},
    {"resume",
     {failure::ResumeRefused{}, {"checkpoint was taken with ...", ErrorCode::InvalidInput}},
     kLabel + " resume failed[checkpoint was taken with ...]"},
    {"max_errors",
     {failure::ErrorLimitReached{4, "Rate exceeded"}, {"Rate exceeded", ErrorCode::Cancelled}},
     "Stopped after 4 lookup errors (max_errors): Rate exceeded"},
    {"no table pass",
     {failure::PlanIncomplete{PassKind::Table, ""}, {"", ErrorCode::InvalidInput}},
     kLabel + " the plan holds no pass of the table"},
    {"no index pass",
     {failure::PlanIncomplete{PassKind::Index, "byM"}, {"", ErrorCode::InvalidInput}},
     kLabel + " the plan holds no pass of index byM"},
    {"no reverse counts",
     {failure::PlanIncomplete{PassKind::Reverse, ""}, {"", ErrorCode::InvalidInput}},
     kLabel + " the table pass left no reverse counts"},
    {"checkpoint",
     {failure::CheckpointIncomplete{}, {"", ErrorCode::InvalidInput}},
     "checkpoint holds no table counts"},
};

TEST(FatalLinesTest, EachFailureIsWordedAsTheRunPrintsItWithItsCode) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fatalLine(c.failure, kLabel), c.line);
    const Error error = fatalError(c.failure, kLabel);
    EXPECT_EQ(error.message, c.line);
    EXPECT_EQ(error.code, c.failure.cause.code);
  }
}

// A client whose every Scan of the base fails with a code, as the retry policy hands it on.
class ThrottledScans final : public FakeDynamo {
 public:
  Result<ScanPage> scan(const ScanRequest& request) override {
    if (request.tableName == "src") return fail(ErrorCode::Throttled, "Rate exceeded");
    return FakeDynamo::scan(request);
  }
};

TEST(FatalLinesTest, AScansCodeReachesTheRunsError) {
  for (PeerRead way : {PeerRead::Lookup, PeerRead::Scan}) {
    SCOPED_TRACE(way == PeerRead::Scan ? "peer scanned" : "peer looked up");
    test::TempDir dir;
    Settings options = test::engineSettings(dir.path() / "out");
    options.scanParallel = 1;
    options.peerRead = way;
    ThrottledScans source;
    FakeDynamo target;
    FakeTable table{{{"pk", "HASH"}}, {}, 2, {}};
    table.items = {{{"pk", S("a")}, {"n", N("1")}}, {{"pk", S("b")}, {"n", N("2")}}};
    source.tables["src"] = table;
    target.tables["dst"] = table;
    test::FakeClock clock;
    auto report = test::openReport(options);
    auto ran = test::runEngine(options, source, target, *report, clock);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, kLabel + " fetcher segment=0/1 scan failed[Rate exceeded]");
    EXPECT_EQ(ran.error().code, ErrorCode::Throttled);
  }
}

}  // namespace
