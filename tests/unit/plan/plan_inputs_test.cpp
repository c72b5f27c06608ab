#include "plan/plan_inputs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

Settings settings(CheckMode mode = CheckMode::Source) {
  Settings s;
  s.source.table = "orders";
  s.target.table = "orders_copy";
  s.checkMode = mode;
  return s;
}

TEST(PlanTables, CountsAndSizesAsDescribedAndNoneAsZero) {
  const PlanTables tables =
      planTables(settings(), table(300, 54000), table(std::nullopt, std::nullopt));
  EXPECT_EQ(tables.source.name, "orders");
  EXPECT_EQ(tables.source.stored.items, 300);
  EXPECT_EQ(tables.source.stored.bytes, 54000);
  ASSERT_EQ(tables.source.indexes.size(), 1u);
  EXPECT_EQ(tables.source.indexes[0].name, "by_c");
  EXPECT_EQ(tables.source.indexes[0].stored.items, 299);
  EXPECT_EQ(tables.source.indexes[0].stored.bytes, 27000);
  EXPECT_EQ(tables.target.name, "orders_copy");
  EXPECT_EQ(tables.target.stored.items, 0);
  EXPECT_EQ(tables.target.stored.bytes, 0);
  EXPECT_EQ(tables.target.indexes[0].stored.items, 0);
}

// Whether the check would scan the peer's index beside the base's is the check's own decision.
TEST(PlanTables, TheBasesIndexesSayWhyTheyWouldBeLookedUpBesideAScanOfThePeer) {
  const struct {
    const char* what;
    CheckMode mode;
    TableDescription source;
    TableDescription target;
    std::string sourceReason;
    std::string targetReason;
  } cases[] = {
      {"both project everything", CheckMode::Source, table(3, 30), table(3, 30), "", ""},
      {"the peer's index projects less", CheckMode::Source, table(3, 30), table(3, 30, "KEYS_ONLY"),
       "the peer's index projects only some attributes, the base's all of them", ""},
      {"the peer's index lacks an attribute", CheckMode::Source,
       table(3, 30, "INCLUDE", {"qty", "day"}), table(3, 30, "INCLUDE", {"day"}),
       "the peer's index does not project attribute qty", ""},
      {"the peer's index projects more", CheckMode::Source, table(3, 30, "KEYS_ONLY"), table(3, 30),
       "", ""},
      {"the target as the base", CheckMode::Target, table(3, 30, "KEYS_ONLY"), table(3, 30), "",
       "the peer's index projects only some attributes, the base's all of them"},
  };
  for (const auto& c : cases) {
    const PlanTables tables = planTables(settings(c.mode), c.source, c.target);
    EXPECT_EQ(tables.source.indexes[0].lookedUpWhenPeerScanned, c.sourceReason) << c.what;
    EXPECT_EQ(tables.target.indexes[0].lookedUpWhenPeerScanned, c.targetReason) << c.what;
  }
}

}  // namespace
}  // namespace quorlet
