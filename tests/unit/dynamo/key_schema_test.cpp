#include "dynamo/key_schema.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace quorlet;

// One reading gives the names (the later element of a key type wins) and the first problem that
// makes the schema unusable for lookups; the report shows the names even of a schema with a
// problem, the checker refuses such a schema.
TEST(ReadKeySchema, NamesAndFirstProblem) {
  struct Case {
    std::vector<KeySchemaElement> schema;
    std::string partition, sort, problem;
  };
  const std::vector<Case> cases = {
      {{{"id", "HASH"}}, "id", "", ""},
      {{{"day", "RANGE"}, {"id", "HASH"}}, "id", "day", ""},
      {{}, "", "", ""},
      {{{"id", "HASH"}, {"id2", "HASH"}}, "id2", "", "duplicate primary key type[id2]"},
      {{{"id", "HASH"}, {"a", "RANGE"}, {"b", "RANGE"}}, "id", "b", "duplicate sort key type[b]"},
      {{{"id", "HASH"}, {"x", "hash"}}, "id", "", "unknown key type[hash]"},
      {{{"first", "HASH"}, {"ignored", "hash"}, {"pk", "HASH"}, {"sk", "RANGE"}},
       "pk",
       "sk",
       "unknown key type[hash]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(renderKeySchema(c.schema));
    KeySchemaReading got = readKeySchema(c.schema);
    EXPECT_EQ(got.keys.partitionKey, c.partition);
    EXPECT_EQ(got.keys.sortKey, c.sort);
    EXPECT_EQ(got.problem, c.problem);
  }
}

TEST(RenderKeySchema, ShowsNameAndTypeOfEachElement) {
  EXPECT_EQ(renderKeySchema({{"pk", "HASH"}, {"lsi_sk", "RANGE"}}), "[{pk HASH} {lsi_sk RANGE}]");
  EXPECT_EQ(renderKeySchema({}), "[]");
}

TEST(DescribeTableKeys, MapsKeysAndIndexes) {
  TableDescription d;
  d.keySchema = {{"first", "HASH"}, {"ignored", "hash"}, {"pk", "HASH"}, {"sk", "RANGE"}};
  d.localSecondaryIndexes = {
      {"byDay", {{"other", "HASH"}, {"day", "RANGE"}}},
      {"noSort", {{"pk", "HASH"}}},
      {"twice", {{"a", "RANGE"}, {"b", "RANGE"}}},
  };
  TableKeys got = tableKeysOf("orders", d);
  EXPECT_EQ(got.tableName, "orders");
  EXPECT_EQ(got.primaryKey.partitionKey, "pk");  // the later HASH element wins
  EXPECT_EQ(got.primaryKey.sortKey, "sk");
  ASSERT_EQ(got.lsis.size(), 3u);
  const std::vector<std::array<std::string, 3>> want = {
      {"byDay", "pk", "day"}, {"noSort", "pk", ""}, {"twice", "pk", "b"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got.lsis[i].name, want[i][0]);
    EXPECT_EQ(got.lsis[i].keys.partitionKey, want[i][1]);  // always the table's own
    EXPECT_EQ(got.lsis[i].keys.sortKey, want[i][2]);
  }
}

}  // namespace
