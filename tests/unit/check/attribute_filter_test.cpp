// What the comparison of an item leaves out: ignored names on both sides, and the peer's
// attributes that an index does not project.

#include "check/attribute_filter.h"

#include <gtest/gtest.h>

namespace {

using namespace quorlet;
using Names = std::set<std::string, std::less<>>;

ValueMap itemOf(std::initializer_list<const char*> names) {
  ValueMap item;
  for (const char* name : names) item.emplace(name, Value{std::string(name)});
  return item;
}

Names namesOf(const ValueMap& item) {
  Names names;
  for (const auto& [name, value] : item) names.insert(name);
  return names;
}

LocalSecondaryIndexDescription index(std::optional<std::string> type,
                                     std::vector<std::string> nonKey = {}) {
  LocalSecondaryIndexDescription d;
  d.indexName = "by_x";
  d.keySchema = {{"id", "HASH"}, {"x", "RANGE"}};
  d.projectionType = std::move(type);
  d.nonKeyAttributes = std::move(nonKey);
  return d;
}

TEST(ProjectedAttributesTest, KeysOfTableAndIndexAndIncludedNames) {
  const KeySchema table{"id", "sk"};
  struct Case {
    const char* what;
    LocalSecondaryIndexDescription index;
    std::optional<Names> projected;
  };
  const Case cases[] = {
      {"ALL", index("ALL"), std::nullopt},
      {"no projection type", index(std::nullopt), std::nullopt},
      {"KEYS_ONLY", index("KEYS_ONLY"), Names{"id", "sk", "x"}},
      {"INCLUDE", index("INCLUDE", {"a", "b"}), Names{"id", "sk", "x", "a", "b"}},
      // non-key names listed without INCLUDE are not projected
      {"KEYS_ONLY with names", index("KEYS_ONLY", {"a"}), Names{"id", "sk", "x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(projectedAttributes(table, c.index), c.projected) << c.what;
  }
  EXPECT_EQ(projectedAttributes(KeySchema{"id", ""}, index("KEYS_ONLY")), (Names{"id", "x"}));
}

TEST(AttributeFilterTest, LeavesOutIgnoredAndUnprojectedNames) {
  struct Case {
    const char* what;
    AttributeFilter filter;
    Names base;
    Names peer;
  };
  const Case cases[] = {
      {"nothing", {}, {"id", "a", "ttl"}, {"id", "a", "b", "ttl"}},
      {"ignored on both sides", {{"ttl", "absent"}, std::nullopt}, {"id", "a"}, {"id", "a", "b"}},
      {"projection", {{}, Names{"id", "a", "c"}}, {"id", "a"}, {"id", "a"}},
      {"both", {{"a"}, Names{"id", "a"}}, {"id"}, {"id"}},
  };
  for (const auto& c : cases) {
    ValueMap base = itemOf({"id", "a", "ttl"});
    ValueMap peer = itemOf({"id", "a", "b", "ttl"});
    c.filter.apply(base, peer);
    EXPECT_EQ(namesOf(base), c.base) << c.what;
    EXPECT_EQ(namesOf(peer), c.peer) << c.what;
  }
}

}  // namespace
