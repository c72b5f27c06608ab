#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "check/key_schema.h"
#include "check/table_schema.h"
#include "fake_dynamo.h"
#include "test_support.h"

namespace {

TableDesc desc(std::string name, std::string pk, std::string sk,
               std::vector<std::pair<std::string, std::string>> lsis = {}) {
  TableDesc d{std::move(name), {pk, std::move(sk)}, {}};
  for (auto& [index, sort] : lsis) d.LSIs.push_back(IndexDesc{index, pk, sort});
  return d;
}

struct SchemaCase {
  const char* what;
  std::optional<TableDesc> source;
  std::optional<TableDesc> target;
  std::string expected;
};

TEST(ValidateTableSchema, FirstFailingCheckWins) {
  const std::vector<SchemaCase> cases = {
      {"both absent", std::nullopt, std::nullopt, "failed to get source table description"},
      {"source absent", std::nullopt, desc("b", "id", ""),
       "failed to get source table description"},
      {"target absent", desc("a", "id", ""), std::nullopt,
       "failed to get target table description"},
      {"partition key", desc("a", "id", "x"), desc("b", "Id", "y"),
       "partition key mismatch: source[id] vs target[Id]"},
      {"sort key on target only", desc("a", "id", ""), desc("b", "id", "day"),
       "sort key mismatch: source[] vs target[day]"},
      {"index count", desc("a", "id", "s", {{"i1", "x"}}), desc("b", "id", "s"),
       "local secondary index count mismatch: source[1] vs target[0]"},
      {"index name", desc("a", "id", "s", {{"i1", "x"}, {"i2", "y"}}),
       desc("b", "id", "s", {{"i1", "x"}, {"i3", "y"}}),
       "local secondary index not found in source: i3"},
      {"index sort key", desc("a", "id", "s", {{"i1", "x"}, {"i2", "y"}}),
       desc("b", "id", "s", {{"i2", "z"}, {"i1", "x"}}),
       "local secondary index sort key mismatch for i2: source[y] vs target[z]"},
      {"no sort keys", desc("a", "id", ""), desc("b", "id", ""), ""},
      {"indexes in another order", desc("a", "id", "s", {{"i1", "x"}, {"i2", "y"}}),
       desc("b", "id", "s", {{"i2", "y"}, {"i1", "x"}}), ""},
  };
  for (const auto& c : cases) {
    auto log = captureLog();
    EXPECT_EQ(validateTableSchema(c.source, c.target), c.expected) << c.what;
    std::vector<std::string> passed;
    if (c.expected.empty()) passed.push_back("\033[32mTable schema validation passed");
    EXPECT_EQ(log->messages(logging::Level::Info), passed) << c.what;
  }
}

TEST(TableDescFrom, MapsKeysAndIndexes) {
  TableDescription d;
  d.KeySchema = {{"first", "HASH"}, {"ignored", "hash"}, {"pk", "HASH"}, {"sk", "RANGE"}};
  d.LocalSecondaryIndexes = {
      {"byDay", {{"other", "HASH"}, {"day", "RANGE"}}},
      {"noSort", {{"pk", "HASH"}}},
      {"twice", {{"a", "RANGE"}, {"b", "RANGE"}}},
  };
  TableDesc got = tableDescFrom("orders", d);
  EXPECT_EQ(got.TableName, "orders");
  EXPECT_EQ(got.PrimaryKey.PartitionKey, "pk");  // the later HASH element wins
  EXPECT_EQ(got.PrimaryKey.SortKey, "sk");
  ASSERT_EQ(got.LSIs.size(), 3u);
  const std::vector<std::array<std::string, 3>> want = {
      {"byDay", "pk", "day"}, {"noSort", "pk", ""}, {"twice", "pk", "b"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got.LSIs[i].Name, want[i][0]);
    EXPECT_EQ(got.LSIs[i].PartitionKey, want[i][1]);  // always the table's own
    EXPECT_EQ(got.LSIs[i].SortKey, want[i][2]);
  }
}

TEST(GetTableDesc, FailureLogsOneLineAndGivesNone) {
  FakeDynamo client;
  client.tables["present"] = FakeTable{{{"id", "HASH"}}, {}, 3, {}};
  auto log = captureLog();
  EXPECT_FALSE(getTableDesc(client, "absent").has_value());
  auto found = getTableDesc(client, "present");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->PrimaryKey.PartitionKey, "id");
  EXPECT_EQ(log->messages(logging::Level::Error),
            std::vector<std::string>{"DescribeTable failed for absent: ResourceNotFoundException: "
                                     "Requested resource not found \tstatus code: 400, request "
                                     "id: fake-1"});
}

TEST(ParsePrimaryAndSortKey, ReadsNamesAndRejectsBadSchemas) {
  struct Case {
    std::vector<KeySchemaElement> schema;
    std::string partition, sort, error;
  };
  const std::vector<Case> cases = {
      {{{"id", "HASH"}}, "id", "", ""},
      {{{"day", "RANGE"}, {"id", "HASH"}}, "id", "day", ""},
      {{{"id", "HASH"}, {"id2", "HASH"}}, "", "", "duplicate primary key type[id2]"},
      {{{"id", "HASH"}, {"a", "RANGE"}, {"b", "RANGE"}}, "", "", "duplicate sort key type[b]"},
      {{{"id", "HASH"}, {"x", "hash"}}, "", "", "unknown key type[hash]"},
  };
  for (const auto& c : cases) {
    auto got = ParsePrimaryAndSortKey(c.schema);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->partitionKey, c.partition);
      EXPECT_EQ(got->sortKey, c.sort);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

TEST(RenderKeySchema, ShowsNameAndTypeOfEachElement) {
  EXPECT_EQ(renderKeySchema({{"pk", "HASH"}, {"lsi_sk", "RANGE"}}), "[{pk HASH} {lsi_sk RANGE}]");
  EXPECT_EQ(renderKeySchema({}), "[]");
}

class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(SecondsTimestamp, WholeSecondsWithZone) {
  const std::time_t when = 1797376205;  // 2026-12-15T23:10:05Z
  struct Case {
    const char* zone;
    const char* text;
  };
  for (auto c : {Case{"UTC0", "2026-12-15T23:10:05Z"}, Case{"XYZ-2", "2026-12-16T01:10:05+02:00"},
                 Case{"XYZ+3:30", "2026-12-15T19:40:05-03:30"}}) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(secondsTimestamp(when), c.text) << c.zone;
  }
}

}  // namespace
