// The client against DynamoDB Local 1.25.1 (npm package 2.9.30). Facts of that emulator these
// tests rely on and check: it reports a live ItemCount, normalises number texts ("1.50" comes back
// "1.5"), and keeps one database per access key id and region (it runs without -sharedDb), so the
// fixtures are seen only by clients signing with the fixture's key id in us-east-1. It does NOT
// list local secondary indexes in creation order: indexes created as ccc, aaa, bbb come back as
// aaa, ccc, bbb, and the fixture's zeta_index, alpha_index come back alpha_index first. So the
// order expected here is the one the AWS SDK for JavaScript reads from the same table.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "harness.h"

namespace {

using namespace quorlet;

// Seeds the fixtures and makes a new client before each test. scanAll is the shared way to read a
// table or an index through all its pages.
class DynamoDbLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint_ = harness::ddbEndpoint();
    ASSERT_FALSE(endpoint_.empty());
    // The report is JSON, from which the DescribeTable test takes the index names in the order it
    // expects.
    ASSERT_TRUE(harness::seedFixtures(endpoint_, &seedReport_));
    client_ = harness::makeClient(endpoint_);
    ASSERT_NE(client_, nullptr);
  }

  // Takes the request by value because it moves the start key on from page to page. After a failed
  // page it records the failure and returns what it has so far, so callers still check the number
  // of items.
  std::vector<AttributeMap> scanAll(ScanRequest request) {
    std::vector<AttributeMap> items;
    // Bounds a scan whose last key never runs out. The largest table here has 25 items and needs
    // far fewer pages.
    for (int page = 0; page < 100; ++page) {
      auto result = client_->scan(request);
      EXPECT_TRUE(result) << (result ? "" : result.error().message);
      if (!result) break;
      if (request.limit) {
        EXPECT_LE(static_cast<int64_t>(result->items.size()), *request.limit);
      }
      for (auto& item : result->items) items.push_back(item);
      // Only a missing key ends the scan: DynamoDB may return a short or even an empty page with
      // more to follow.
      if (!result->lastEvaluatedKey) break;
      request.exclusiveStartKey = result->lastEvaluatedKey;
    }
    return items;
  }

  std::string endpoint_;
  std::string seedReport_;
  std::shared_ptr<DynamoClient> client_;
};

// Gives strings and numbers as their text and binary values as raw bytes, which may include NUL.
// The markers in angle brackets let a failed comparison tell a missing attribute from one of
// another type.
std::string textOf(const AttributeMap& item, const std::string& name) {
  const AttributeValue* v = findAttribute(item, name);
  if (v == nullptr) return "<absent>";
  if (v->s()) return *v->s();
  if (v->n()) return *v->n();
  if (v->b()) return *v->b();
  return "<other>";
}

TEST_F(DynamoDbLocal, DescribeTableReadsKeysIndexesInServiceOrderAndItemCount) {
  auto range = client_->describeTable("client_range");
  ASSERT_TRUE(range) << range.error().message;
  ASSERT_EQ(range->keySchema.size(), 2u);
  EXPECT_EQ(range->keySchema[0].attributeName, "pk");
  EXPECT_EQ(range->keySchema[0].keyType, "HASH");
  EXPECT_EQ(range->keySchema[1].attributeName, "sk");
  EXPECT_EQ(range->keySchema[1].keyType, "RANGE");
  std::vector<std::string> names;
  for (const auto& index : range->localSecondaryIndexes) names.push_back(index.indexName);
  simdjson::dom::parser parser;
  std::vector<std::string> sdkNames;
  // The loop variable is a view into the parser's buffer, so emplace_back makes a copy of each
  // name.
  for (std::string_view name : parser.parse(seedReport_)["client_range_indexes"].get_array()) {
    sdkNames.emplace_back(name);
  }
  EXPECT_EQ(names, sdkNames);
  ASSERT_EQ(names.size(), 2u);
  // Accepts alpha_index in either place; 1 - alphaAt is then the other slot. With alpha_index
  // first, alphaAt is 0 and names[1] has to be zeta_index.
  const auto alphaAt = names[0] == "alpha_index" ? 0 : 1;
  EXPECT_EQ(names[1 - alphaAt], "zeta_index");
  const auto& alpha = range->localSecondaryIndexes[alphaAt].keySchema;
  ASSERT_EQ(alpha.size(), 2u);
  EXPECT_EQ(alpha[0].attributeName, "pk");
  EXPECT_EQ(alpha[0].keyType, "HASH");
  EXPECT_EQ(alpha[1].attributeName, "alpha");
  EXPECT_EQ(alpha[1].keyType, "RANGE");
  EXPECT_EQ(range->itemCount, 6);

  auto hash = client_->describeTable("client_hash");
  ASSERT_TRUE(hash) << hash.error().message;
  ASSERT_EQ(hash->keySchema.size(), 1u);
  EXPECT_EQ(hash->keySchema[0].attributeName, "pk");
  EXPECT_TRUE(hash->localSecondaryIndexes.empty());
  EXPECT_EQ(hash->itemCount, 25);
}

TEST_F(DynamoDbLocal, MissingTableGivesServiceErrorText) {
  auto result = client_->describeTable("client_no_such_table");
  ASSERT_FALSE(result);
  // The request id changes with each call, so the pattern fixes only its 36 hex digits and
  // hyphens. regex_match has to cover the whole text, newline and tab included.
  const std::regex form(
      "ResourceNotFoundException: Cannot do operations on a non-existent table\n"
      "\tstatus code: 400, request id: [0-9a-f-]{36}");
  EXPECT_TRUE(std::regex_match(result.error().message, form)) << result.error().message;
}

TEST_F(DynamoDbLocal, AnotherAccessKeyIdIsAnotherDatabase) {
  harness::ClientSettings settings;
  settings.maxConnections = 1;
  // The endpoint is the same and only the key id differs, so a table that exists for client_ is
  // not found here.
  auto other = harness::makeClient(endpoint_, settings, "someoneelse");
  ASSERT_TRUE(other);
  auto result = other->describeTable("client_hash");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("ResourceNotFoundException: ", 0), 0u);
}

TEST_F(DynamoDbLocal, SegmentedScanPagesThroughEveryItemOnce) {
  // A multiset keeps repeats: an item read by two segments would make 26 keys of 25 distinct ones.
  // Both sizes being 25 means each item came once.
  std::multiset<std::string> keys;
  for (int64_t segment = 0; segment < 3; ++segment) {
    ScanRequest request;
    request.tableName = "client_hash";
    // Of 25 items in three segments, one segment holds at least 9, so with 4 a page at least one
    // scan has to go on to a third page.
    request.limit = 4;
    request.segment = segment;
    request.totalSegments = 3;
    for (const auto& item : scanAll(request)) keys.insert(textOf(item, "pk"));
  }
  ASSERT_EQ(keys.size(), 25u);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 25u);
  // The numbers are padded to two digits, so text order is number order and the ends of the set
  // are the first and last item.
  EXPECT_EQ(*keys.begin(), "item-00");
  EXPECT_EQ(*keys.rbegin(), "item-24");

  ScanRequest whole;
  whole.tableName = "client_hash";
  whole.limit = 7;
  EXPECT_EQ(scanAll(whole).size(), 25u);
}

TEST_F(DynamoDbLocal, IndexScanReadsOnlyIndexedItemsAndProjection) {
  ScanRequest sparse;
  sparse.tableName = "client_range";
  // An item without the index's sort key attribute is not in the index, so only 4 of the table's 6
  // items appear. A limit of 3 spreads them over more than one page.
  sparse.indexName = "zeta_index";
  sparse.limit = 3;
  auto items = scanAll(sparse);
  std::set<std::string> zetas;
  for (const auto& item : items) zetas.insert(textOf(item, "zeta"));
  EXPECT_EQ(zetas, (std::set<std::string>{"z0", "z1", "z2", "z3"}));
  // The set above would hide an item returned twice; the plain count does not.
  EXPECT_EQ(items.size(), 4u);

  ScanRequest keysOnly;
  keysOnly.tableName = "client_range";
  keysOnly.indexName = "alpha_index";
  auto projected = scanAll(keysOnly);
  ASSERT_EQ(projected.size(), 6u);
  for (const auto& item : projected) {
    std::set<std::string> names;
    for (const auto& [name, value] : item) names.insert(name);
    // The index holds the table's keys and its own sort key, so any further attribute would show
    // that the scan read the table instead.
    EXPECT_EQ(names, (std::set<std::string>{"pk", "sk", "alpha"}));
  }
}

TEST_F(DynamoDbLocal, GetItemHitAndMiss) {
  AttributeMap key = {{"pk", harness::text("item-07")}};
  auto hit = client_->getItem("client_hash", key);
  ASSERT_TRUE(hit) << hit.error().message;
  ASSERT_TRUE(hit->item);
  EXPECT_EQ(textOf(*hit->item, "n"), "7");
  const AttributeValue* tags = findAttribute(*hit->item, "tags");
  ASSERT_NE(tags, nullptr);
  ASSERT_TRUE(tags->ss());
  EXPECT_EQ(*tags->ss(), (std::vector<std::string>{"a", "b"}));

  AttributeMap missing = {{"pk", harness::text("item-99")}};
  auto miss = client_->getItem("client_hash", missing);
  ASSERT_TRUE(miss) << miss.error().message;
  // A key without an item is a successful answer with an empty item, not an error.
  EXPECT_FALSE(miss->item);
}

TEST_F(DynamoDbLocal, EdgeKeysGoFromScanBackToGetItem) {
  struct Case {
    std::string table;
    std::vector<std::string> keyNames;
    size_t items;
  };
  const std::vector<Case> cases = {
      {"client_keys", {"pk", "sk"}, 3},
      {"client_text", {"pk"}, 4},
  };
  for (const auto& c : cases) {
    ScanRequest request;
    request.tableName = c.table;
    auto items = scanAll(request);
    ASSERT_EQ(items.size(), c.items) << c.table;
    for (const auto& item : items) {
      AttributeMap key;
      for (const auto& name : c.keyNames) {
        const AttributeValue* v = findAttribute(item, name);
        ASSERT_NE(v, nullptr);
        // Copies the value with its type, so that a number or binary key goes back exactly as the
        // scan delivered it.
        key.emplace_back(name, *v);
      }
      auto got = client_->getItem(c.table, key);
      ASSERT_TRUE(got) << got.error().message;
      ASSERT_TRUE(got->item) << c.table << " " << renderAttributeMap(key);
      EXPECT_EQ(*got->item, item) << c.table;
    }
  }

  ScanRequest keys;
  keys.tableName = "client_keys";
  std::map<std::string, std::pair<std::string, std::string>> byLabel;
  for (const auto& item : scanAll(keys)) {
    byLabel[textOf(item, "v")] = {textOf(item, "pk"), textOf(item, "sk")};
  }
  // These 38 digits are the most a DynamoDB number can hold. A double would round them, so the
  // number has to stay text all the way.
  EXPECT_EQ(byLabel["big"].first, "12345678901234567890123456789012345678");
  // The length is given because the first byte is NUL, at which a plain C string would end.
  EXPECT_EQ(byLabel["big"].second, std::string("\x00\x01\xfe\xff", 4));
  EXPECT_EQ(byLabel["normalised"].first, "1.5");  // put as "1.50"
  // Quote, backslash and newline are characters that JSON has to escape.
  EXPECT_EQ(byLabel["normalised"].second, "\"\\\n");
}

TEST_F(DynamoDbLocal, ProxyVariablesAreIgnored) {
  const std::vector<const char*> names = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                          "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
  const std::string dead = "http://127.0.0.1:" + std::to_string(harness::closedPort());
  for (const char* name : names) setenv(name, dead.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  // Made after the variables are set, so it would see them both at creation and at the request.
  // Using the closed port as a proxy would fail the call.
  auto client = harness::makeClient(endpoint_);
  auto result = client->describeTable("client_hash");
  // Comes before the ASSERT, which on failure would leave the test with the dead proxy still set
  // for the rest of the process.
  for (const char* name : names) unsetenv(name);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->itemCount, 25);
}

}  // namespace
