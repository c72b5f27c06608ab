#include "plan_tool/plan_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "planner/plan_builder.h"

namespace quorlet {
namespace {

// A table keyed by id and n, with the local index by_c (projecting as `projection` says, ALL when
// none) and ItemCount and TableSizeBytes as given.
TableDescription table(std::optional<int64_t> items, std::optional<int64_t> bytes,
                       std::optional<std::string> projection = std::nullopt,
                       std::vector<std::string> nonKey = {}) {
  TableDescription d;
  d.keySchema = {{"id", "HASH"}, {"n", "RANGE"}};
  d.attributeDefinitions = {{"id", "S"}, {"n", "N"}, {"c", "S"}};
  d.itemCount = items;
  d.sizeBytes = bytes;
  LocalSecondaryIndexDescription index;
  index.indexName = "by_c";
  index.keySchema = {{"id", "HASH"}, {"c", "RANGE"}};
  index.projectionType = std::move(projection);
  index.nonKeyAttributes = std::move(nonKey);
  index.itemCount = items ? std::optional<int64_t>(*items - 1) : std::nullopt;
  index.sizeBytes = bytes ? std::optional<int64_t>(*bytes / 2) : std::nullopt;
  d.localSecondaryIndexes = {index};
  return d;
}

Settings settings(CheckMode mode = CheckMode::Source, PeerRead way = PeerRead::Lookup) {
  Settings s;
  s.source.table = "orders";
  s.target.table = "orders_copy";
  s.checkMode = mode;
  s.peerRead = way;
  s.totalSegments = s.scanParallel;
  return s;
}

PlanReport reportOf(const Settings& s, const TableDescription& source,
                    const TableDescription& target) {
  CheckPlan plan =
      buildPlan(s, checkSides(s), {"orders", source, tableKeysOf("orders", source), false},
                {"orders_copy", target, tableKeysOf("orders_copy", target), false});
  return planReport(s, std::move(plan));
}

TEST(PlanReport, CountsAndSizesAsDescribedAndNoneAsZero) {
  const PlanReport report =
      reportOf(settings(), table(300, 54000), table(std::nullopt, std::nullopt));
  const PassReads& tablePass = report.ways[0].reads.passes[0];
  // 300 items of 180 B: two pages rounded up, and 300 keys looked up in a peer of no known size.
  EXPECT_EQ(tablePass.scanned, "orders");
  EXPECT_DOUBLE_EQ(tablePass.source.scanPages, 3);
  EXPECT_DOUBLE_EQ(tablePass.target.lookups, 300);
  const PassReads& indexPass = report.ways[0].reads.passes[1];
  EXPECT_EQ(indexPass.scanned, "by_c");
  EXPECT_DOUBLE_EQ(indexPass.target.lookups, 299);
  EXPECT_EQ(report.ways[1].reads.oneSided, 300);
}

// Whether the check would scan the peer's index beside the base's is the check's own decision,
// whichever way is configured.
TEST(PlanReport, TheBasesIndexesSayWhyTheyWouldBeLookedUpBesideAScanOfThePeer) {
  const struct {
    const char* what;
    CheckMode mode;
    TableDescription source;
    TableDescription target;
    std::string reason;
  } cases[] = {
      {"both project everything", CheckMode::Source, table(3, 30), table(3, 30), ""},
      {"the peer's index projects less", CheckMode::Source, table(3, 30), table(3, 30, "KEYS_ONLY"),
       "the peer's index projects only some attributes, the base's all of them"},
      {"the peer's index lacks an attribute", CheckMode::Source,
       table(3, 30, "INCLUDE", {"qty", "day"}), table(3, 30, "INCLUDE", {"day"}),
       "the peer's index does not project attribute qty"},
      {"the peer's index projects more", CheckMode::Source, table(3, 30, "KEYS_ONLY"), table(3, 30),
       ""},
      {"the target as the base", CheckMode::Target, table(3, 30, "KEYS_ONLY"), table(3, 30),
       "the peer's index projects only some attributes, the base's all of them"},
  };
  for (const auto& c : cases) {
    for (const PeerRead way : {PeerRead::Lookup, PeerRead::Scan}) {
      const PlanReport report = reportOf(settings(c.mode, way), c.source, c.target);
      ASSERT_EQ(report.ways.size(), 2u);
      ASSERT_EQ(report.ways[1].reads.passes.size(), 2u) << c.what;
      EXPECT_TRUE(report.ways[1].reads.peerScanned);
      EXPECT_EQ(report.ways[1].reads.passes[1].pass.lookupReason, c.reason) << c.what;
      EXPECT_EQ(report.ways[0].reads.passes[1].pass.lookupReason, "") << c.what;
    }
  }
}

}  // namespace
}  // namespace quorlet
