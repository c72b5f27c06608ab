#include <gtest/gtest.h>

#include "check/table_schema.h"
#include "console/console_lines.h"
#include "support/fake_dynamo.h"
#include "support/test_support.h"

namespace {

using namespace quorlet;

TableKeys desc(std::string name, std::string pk, std::string sk,
               std::vector<std::pair<std::string, std::string>> lsis = {}) {
  TableKeys d{std::move(name), {pk, std::move(sk)}, {}};
  for (auto& [index, sort] : lsis) d.lsis.push_back(IndexKeys{index, {pk, sort}});
  return d;
}

struct SchemaCase {
  const char* what;
  std::optional<TableKeys> source;
  std::optional<TableKeys> target;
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
    auto log = test::captureLog();
    ConsoleLines console("L");
    EXPECT_EQ(validateTableSchema(c.source, c.target, console), c.expected) << c.what;
    std::vector<std::string> passed;
    if (c.expected.empty()) passed.push_back("\033[32mTable schema validation passed");
    EXPECT_EQ(log->messages(logging::Level::Info), passed) << c.what;
  }
}

// A key attribute of another type is a difference like another name: the partition key, the sort
// key and each index's sort key. A type that one side does not give is not compared.
TEST(ValidateTableSchema, KeyTypesArePartOfTheSchema) {
  auto typed = [](TableKeys keys, std::map<std::string, std::string, std::less<>> types) {
    keys.keyTypes = std::move(types);
    return keys;
  };
  const TableKeys plain = desc("a", "id", "day", {{"by_n", "n"}});
  const std::vector<SchemaCase> cases = {
      {"same types", typed(plain, {{"id", "S"}, {"day", "N"}, {"n", "N"}}),
       typed(plain, {{"id", "S"}, {"day", "N"}, {"n", "N"}}), ""},
      {"partition key S and B", typed(plain, {{"id", "S"}}), typed(plain, {{"id", "B"}}),
       "partition key type mismatch for id: source[S] vs target[B]"},
      {"sort key N and S", typed(plain, {{"id", "S"}, {"day", "N"}}),
       typed(plain, {{"id", "S"}, {"day", "S"}}),
       "sort key type mismatch for day: source[N] vs target[S]"},
      {"index sort key S and N", typed(plain, {{"n", "S"}}), typed(plain, {{"n", "N"}}),
       "local secondary index sort key type mismatch for by_n (n): source[S] vs target[N]"},
      {"a type given on one side only", typed(plain, {{"id", "S"}}), plain, ""},
      {"a name differs before its type is looked at", typed(desc("a", "id", "x"), {{"x", "N"}}),
       typed(plain, {{"day", "S"}}), "sort key mismatch: source[x] vs target[day]"},
  };
  for (const auto& c : cases) {
    ConsoleLines console("L");
    EXPECT_EQ(validateTableSchema(c.source, c.target, console), c.expected) << c.what;
  }
}

TEST(SecondsTimestamp, WholeSecondsWithZone) {
  const std::time_t when = 1797376205;  // 2026-12-15T23:10:05Z
  struct Case {
    const char* zone;
    const char* text;
  };
  for (auto c : {Case{"UTC0", "2026-12-15T23:10:05Z"}, Case{"XYZ-2", "2026-12-16T01:10:05+02:00"},
                 Case{"XYZ+3:30", "2026-12-15T19:40:05-03:30"}}) {
    test::ZoneGuard zone(c.zone);
    EXPECT_EQ(secondsTimestamp(when), c.text) << c.zone;
  }
}

}  // namespace
