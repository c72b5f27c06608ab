#include "planner/plan_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dynamo/key_schema.h"

namespace quorlet {
namespace {

// A table keyed by id with the local indexes `indexes`, each keyed by an attribute of its name.
DescribedTable described(const std::string& name, const std::vector<std::string>& indexes,
                         int64_t items = 10) {
  TableDescription d;
  d.keySchema = {{"id", "HASH"}};
  d.attributeDefinitions = {{"id", "S"}};
  d.itemCount = items;
  for (const auto& index : indexes) {
    LocalSecondaryIndexDescription lsi;
    lsi.indexName = index;
    lsi.keySchema = {{"id", "HASH"}, {index, "RANGE"}};
    lsi.projectionType = "ALL";
    d.attributeDefinitions.push_back({index, "S"});
    d.localSecondaryIndexes.push_back(lsi);
  }
  return {name, d, tableKeysOf(name, d), false};
}

Settings settings() {
  Settings s;
  s.source.table = "orders";
  s.target.table = "orders_copy";
  s.scanParallel = 4;
  s.checkParallel = 6;
  s.totalSegments = 4;
  s.qpsFull = 1000;
  return s;
}

CheckPlan planOf(const Settings& s, DescribedTable source, DescribedTable target) {
  return buildPlan(s, checkSides(s), std::move(source), std::move(target));
}

TEST(CheckSides, TheRolesAndTheLabelOfEachMode) {
  Settings s = settings();
  CheckSides sides = checkSides(s);
  EXPECT_EQ(sides.roles.base, Side::Source);
  EXPECT_EQ(sides.roles.baseTable, "orders");
  EXPECT_EQ(sides.roles.peerTable, "orders_copy");
  EXPECT_EQ(sides.label, "documentChecker[0] with baseTable[orders] peerTable[orders_copy]");
  s.checkMode = CheckMode::Target;
  sides = checkSides(s);
  EXPECT_EQ(sides.roles.base, Side::Target);
  EXPECT_EQ(sides.roles.peerName, "source");
  EXPECT_EQ(sides.label, "documentChecker[0] with baseTable[orders_copy] peerTable[orders]");
}

TEST(CountsReadUnits, WhenReportedOrPacedOnEitherSide) {
  Settings s = settings();
  EXPECT_FALSE(countsReadUnits(s));
  s.target.maxReadUnits = 0.5;
  EXPECT_TRUE(countsReadUnits(s));
  s = settings();
  s.reportReadUnits = true;
  EXPECT_TRUE(countsReadUnits(s));
}

// One line per pass: kind, number, what it scans, segmented, scanners, lookups in flight, peer
// scanned, read with the table.
std::vector<std::string> passLines(const CheckPlan& plan) {
  std::vector<std::string> lines;
  for (const PassPlan& pass : plan.passes) {
    const char* kind = pass.kind == PassKind::Table   ? "table"
                       : pass.kind == PassKind::Index ? "index"
                                                      : "reverse";
    lines.push_back(std::string(kind) + " " + std::to_string(pass.number) + " " +
                    pass.roles.baseTable + (pass.indexName.empty() ? "" : "/" + pass.indexName) +
                    (pass.segmented ? " segmented" : " whole") + " scan " +
                    std::to_string(pass.scanParallel) + " lookups " +
                    std::to_string(pass.checkParallel) + (pass.peerScanned ? " peer scanned" : "") +
                    (pass.readWithTable ? " read with the table" : ""));
  }
  return lines;
}

TEST(BuildPlan, ThePassesOfEachConfiguration) {
  const struct {
    const char* what;
    void (*configure)(Settings&);
    std::vector<std::string> passes;
  } cases[] = {
      {"lookups",
       [](Settings&) {},
       {"table 0 orders segmented scan 4 lookups 6", "index 1 orders/by_day whole scan 1 lookups 1",
        "index 2 orders/by_week whole scan 1 lookups 1"}},
      {"index_parallel, reversed, the target as the base",
       [](Settings& s) {
         s.indexParallel = true;
         s.reverseCheck = true;
         s.checkMode = CheckMode::Target;
       },
       {"table 0 orders_copy segmented scan 4 lookups 6",
        "index 1 orders_copy/by_day segmented scan 4 lookups 6",
        "index 2 orders_copy/by_week segmented scan 4 lookups 6",
        "reverse 3 orders segmented scan 4 lookups 6"}},
      {"a slice scans each index in its segments",
       [](Settings& s) {
         s.sliced = true;
         s.workerCount = 2;
         s.totalSegments = 8;
       },
       {"table 0 orders segmented scan 4 lookups 6",
        "index 1 orders/by_day segmented scan 1 lookups 1",
        "index 2 orders/by_week segmented scan 1 lookups 1"}},
      {"the peer scanned: the reverse pass comes with the table's",
       [](Settings& s) { s.peerRead = PeerRead::Scan; },
       {"table 0 orders segmented scan 4 lookups 6 peer scanned",
        "index 1 orders/by_day whole scan 1 lookups 1 peer scanned",
        "index 2 orders/by_week whole scan 1 lookups 1 peer scanned",
        "reverse 3 orders_copy segmented scan 1 lookups 1 read with the table"}},
  };
  for (const auto& c : cases) {
    Settings s = settings();
    c.configure(s);
    const CheckPlan plan = planOf(s, described("orders", {"by_day", "by_week"}),
                                  described("orders_copy", {"by_day", "by_week"}));
    EXPECT_EQ(passLines(plan), c.passes) << c.what;
    // Each index is held once: by the base's description, which the index passes follow.
    std::vector<std::string> indexes;
    for (const auto& index : plan.indexes()) indexes.push_back(index.indexName);
    EXPECT_EQ(indexes, (std::vector<std::string>{"by_day", "by_week"})) << c.what;
    EXPECT_EQ(&plan.base(), s.checkMode == CheckMode::Source ? &plan.source : &plan.target);
  }
}

TEST(BuildPlan, WithoutTheBasesDescriptionNothingIsPlanned) {
  Settings s = settings();
  const CheckPlan plan =
      planOf(s, {"orders", std::nullopt, std::nullopt, true}, described("orders_copy", {"by_day"}));
  EXPECT_TRUE(plan.passes.empty());
  EXPECT_TRUE(plan.indexes().empty());
  EXPECT_EQ(plan.label, "documentChecker[0] with baseTable[orders] peerTable[orders_copy]");
}

}  // namespace
}  // namespace quorlet
