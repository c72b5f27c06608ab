// quorlet-plan is the check's dry run: for a table of configurations, the passes it estimates are
// the passes the engine runs on the same tables, in the same order, scanning the same tables and
// indexes on the same sides in as many segments, and looking up on the same sides. (The fake
// describes no index projection, so the index the peer's cannot stand for is left to the
// estimate's own tests.)

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "check/engine.h"
#include "estimate/reads.h"
#include "planner/describe_table.h"
#include "planner/plan_builder.h"
#include "report/report_writer.h"
#include "support/fake_clock.h"
#include "support/fake_dynamo.h"
#include "support/test_support.h"

namespace quorlet {
namespace {

using test::FakeDynamo;
using test::FakeIndex;
using test::FakeTable;
using test::N;
using test::S;

// A pass as the engine tells it begins: its kind and what it scans.
using PassName = std::pair<PassKind, std::string>;

class PassRecorder final : public CheckEvents {
 public:
  void tell(const CheckEvent& event) override {
    if (const auto* table = std::get_if<events::TablePassBegins>(&event)) {
      (void)table;
      passes.push_back({PassKind::Table, baseTable});
    } else if (const auto* index = std::get_if<events::IndexPassBegins>(&event)) {
      passes.push_back({PassKind::Index, index->index});
    } else if (const auto* reverse = std::get_if<events::ReversePassBegins>(&event)) {
      passes.push_back({PassKind::Reverse, reverse->peerTable});
    }
  }
  bool detailed() const override { return false; }

  std::string baseTable;
  std::vector<PassName> passes;
};

// Items keyed by id, with a sort attribute for each index.
FakeTable table(int items, std::vector<FakeIndex> indexes) {
  FakeTable t{{{"id", "HASH"}}, std::move(indexes), items, {}};
  for (int i = 0; i < items; ++i) {
    t.items.push_back({{"id", S("k" + std::to_string(i))},
                       {"day", S("d" + std::to_string(i % 5))},
                       {"qty", N(std::to_string(i))}});
  }
  return t;
}

// A scan as (side, index scanned or "" for the table, total segments or 0 unsegmented).
using ScanShape = std::tuple<Side, std::string, int64_t>;

void addScans(std::set<ScanShape>& shapes, Side side, const FakeDynamo& client) {
  for (const ScanRequest& scan : client.scans()) {
    shapes.insert({side, scan.indexName.value_or(""), scan.totalSegments.value_or(0)});
  }
}

struct Case {
  const char* what;
  void (*configure)(Settings&);
  int targetItems = 20;
};

TEST(DryRun, EstimatesExactlyThePassesTheEngineRuns) {
  const Case cases[] = {
      {"lookups", [](Settings&) {}},
      {"lookups with the reverse check", [](Settings& s) { s.reverseCheck = true; }},
      {"the target as the base, reversed",
       [](Settings& s) {
         s.checkMode = CheckMode::Target;
         s.reverseCheck = true;
       }},
      {"index_parallel", [](Settings& s) { s.indexParallel = true; }},
      {"a slice",
       [](Settings& s) {
         s.sliced = true;
         s.workerCount = 2;
         s.workerIndex = 1;
         s.totalSegments = 6;
       }},
      {"a sample", [](Settings& s) { s.sample = 10; }},
      {"batches", [](Settings& s) { s.lookupBatchSize = 7; }},
      {"the peer scanned", [](Settings& s) { s.peerRead = PeerRead::Scan; }},
      {"the peer scanned, reverse_check implied",
       [](Settings& s) {
         s.peerRead = PeerRead::Scan;
         s.reverseCheck = true;
       }},
      {"the peer scanned and lacking items", [](Settings& s) { s.peerRead = PeerRead::Scan; }, 15},
      {"the peer scanned in a slice, the target as the base",
       [](Settings& s) {
         s.peerRead = PeerRead::Scan;
         s.checkMode = CheckMode::Target;
         s.sliced = true;
         s.workerCount = 3;
         s.workerIndex = 0;
         s.totalSegments = 3;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    Settings settings;
    settings.source.table = "src";
    settings.target.table = "dst";
    settings.qpsFull = 100000;
    settings.qpsFullBatchNum = 4;
    settings.scanParallel = 3;
    settings.checkParallel = 2;
    settings.totalSegments = 3;
    settings.diffOutputFile = dir / "out";
    settings.diffOutputJson = "diff.json";
    c.configure(settings);
    FakeDynamo source;
    FakeDynamo target;
    source.tables["src"] =
        table(20, {FakeIndex{"by_day", "day", {}, false}, FakeIndex{"by_qty", "qty", {}, false}});
    target.tables["dst"] = table(c.targetItems, {FakeIndex{"by_day", "day", {}, false},
                                                 FakeIndex{"by_qty", "qty", {}, false}});

    // The plan as both programs build it.
    PassRecorder recorder;
    const CheckPlan plan = planCheck(settings, checkSides(settings), source, target, recorder);
    recorder.baseTable = plan.roles.baseTable;
    const WayReads estimate = estimateReads(plan);
    ASSERT_EQ(estimate.notApplicable, "");

    auto report =
        ReportWriter::open(settings.diffOutputFile, settings.diffOutputJson, ReportMeta{});
    ASSERT_TRUE(report) << report.error().message;
    test::FakeClock clock;
    CheckEnv env{source, target, **report, clock, recorder};
    Engine engine(plan, env);
    auto verdict = engine.run();
    ASSERT_TRUE(verdict) << verdict.error().cause.message;
    (*report)->close();

    std::vector<PassName> estimated;
    std::set<ScanShape> estimatedScans;
    bool sourceLookedUp = false;
    bool targetLookedUp = false;
    for (const PassReads& reads : estimate.passes) {
      estimated.push_back({reads.pass.kind, reads.scanned});
      const int64_t segments = reads.pass.segmented ? reads.pass.totalSegments : 0;
      const std::string index = reads.pass.kind == PassKind::Index ? reads.pass.indexName : "";
      if (reads.source.scanPages > 0) estimatedScans.insert({Side::Source, index, segments});
      if (reads.target.scanPages > 0) estimatedScans.insert({Side::Target, index, segments});
      sourceLookedUp = sourceLookedUp || reads.source.lookups > 0;
      targetLookedUp = targetLookedUp || reads.target.lookups > 0;
    }
    EXPECT_EQ(estimated, recorder.passes);
    std::set<ScanShape> ranScans;
    addScans(ranScans, Side::Source, source);
    addScans(ranScans, Side::Target, target);
    EXPECT_EQ(estimatedScans, ranScans);
    EXPECT_EQ(sourceLookedUp, !source.gets().empty());
    EXPECT_EQ(targetLookedUp, !target.gets().empty());
  }
}

}  // namespace
}  // namespace quorlet
