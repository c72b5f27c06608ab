#include "dynamo/wire_json.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using namespace quorlet;

AttributeValue S(std::string v) {
  AttributeValue a;
  a.emplaceS() = std::move(v);
  return a;
}
AttributeValue N(std::string v) {
  AttributeValue a;
  a.emplaceN() = std::move(v);
  return a;
}
AttributeValue B(std::string v) {
  AttributeValue a;
  a.emplaceB() = std::move(v);
  return a;
}
AttributeValue BOOL(bool v) {
  AttributeValue a;
  a.emplaceBool() = v;
  return a;
}
AttributeValue NUL() {
  AttributeValue a;
  a.emplaceNull() = true;
  return a;
}
AttributeValue M(AttributeMap v) {
  AttributeValue a;
  a.emplaceM() = std::move(v);
  return a;
}
AttributeValue L(std::vector<AttributeValue> v) {
  AttributeValue a;
  a.emplaceL() = std::move(v);
  return a;
}
AttributeValue SS(std::vector<std::string> v) {
  AttributeValue a;
  a.emplaceSS() = std::move(v);
  return a;
}
AttributeValue NS(std::vector<std::string> v) {
  AttributeValue a;
  a.emplaceNS() = std::move(v);
  return a;
}
AttributeValue BS(std::vector<std::string> v) {
  AttributeValue a;
  a.emplaceBS() = std::move(v);
  return a;
}

std::string allBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

constexpr std::string_view kAllBytesBase64 =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
    "P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+"
    "AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/"
    "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";

const std::string k38Digits = "-0.12345678901234567890123456789012345678E-130";

// ---- Requests ----------------------------------------------------------------------------------

TEST(EncodeRequest, DescribeTableCarriesOnlyTheTableName) {
  EXPECT_EQ(encodeDescribeTableRequest("orders"), R"({"TableName":"orders"})");
  EXPECT_EQ(encodeDescribeTableRequest("a\"b\\c\x01\n\t\x1f\x7f"),
            R"({"TableName":"a\"b\\c\u0001\n\t\u001f)"
            "\x7f"
            R"("})");
}

TEST(EncodeRequest, ScanWritesExactlyTheMembersThatAreSet) {
  struct Case {
    std::string name;
    ScanRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {"table only", ScanRequest{"t", {}, {}, {}, {}, {}}, R"({"TableName":"t"})"},
      {"segmented base scan", ScanRequest{"orders", {}, 1000, {}, 0, 16},
       R"({"TableName":"orders","Limit":1000,"Segment":0,"TotalSegments":16})"},
      {"continued base scan",
       ScanRequest{"orders", {}, 1000, AttributeMap{{"pk", S("a")}, {"sk", N("12")}}, 15, 16},
       R"({"TableName":"orders","Limit":1000,"ExclusiveStartKey":{"pk":{"S":"a"},"sk":{"N":"12"}},)"
       R"("Segment":15,"TotalSegments":16})"},
      {"index scan",
       ScanRequest{"orders",
                   "by-date",
                   9223372036854775807,
                   AttributeMap{{"pk", B(std::string("\x00\xff", 2))}},
                   {},
                   {}},
       R"({"TableName":"orders","IndexName":"by-date","Limit":9223372036854775807,)"
       R"("ExclusiveStartKey":{"pk":{"B":"AP8="}}})"},
      {"empty start key", ScanRequest{"t", {}, {}, AttributeMap{}, {}, {}},
       R"({"TableName":"t","ExclusiveStartKey":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodeScanRequest(c.request), c.expected);
  }
}

// Read options are written only when set, so that default requests stay exactly as they were.
// Names go through placeholders: reserved words, dots, blanks, quotes and non-ASCII names are
// asked for as they are, and a name given twice is asked for once.
TEST(EncodeRequest, ReadOptionsOfScanGetItemAndBatchGetItem) {
  const AttributeMap key = {{"pk", S("a")}, {"sk", N("1")}};
  const std::vector<std::string> odd = {"name", "a.b", "with blank", "q\"uote", "größe", "name"};
  const std::string oddProjection =
      R"("ProjectionExpression":"#p0,#p1,#p2,#p3,#p4",)"
      R"("ExpressionAttributeNames":{"#p0":"name","#p1":"a.b","#p2":"with blank",)"
      R"("#p3":"q\"uote","#p4":"größe"})";

  ScanRequest scan;
  scan.tableName = "t";
  scan.segment = 0;
  scan.totalSegments = 2;
  scan.consistentRead = true;
  scan.projection = {"pk", "sk"};
  EXPECT_EQ(
      encodeScanRequest(scan),
      R"({"TableName":"t","Segment":0,"TotalSegments":2,"ConsistentRead":true,)"
      R"("ProjectionExpression":"#p0,#p1","ExpressionAttributeNames":{"#p0":"pk","#p1":"sk"}})");

  GetItemRequest get;
  get.tableName = "t";
  get.key = key;
  EXPECT_EQ(encodeGetItemRequest(get), encodeGetItemRequest("t", key));
  EXPECT_EQ(encodeGetItemRequest(get),
            R"({"TableName":"t","Key":{"pk":{"S":"a"},"sk":{"N":"1"}}})");
  get.consistentRead = true;
  get.projection = odd;
  EXPECT_EQ(encodeGetItemRequest(get),
            R"({"TableName":"t","Key":{"pk":{"S":"a"},"sk":{"N":"1"}},"ConsistentRead":true,)" +
                oddProjection + "}");

  BatchGetRequest batch;
  batch.tableName = "t\"x";
  batch.keys = {key, {{"pk", S("b")}, {"sk", N("2")}}};
  EXPECT_EQ(encodeBatchGetItemRequest(batch),
            R"({"RequestItems":{"t\"x":{"Keys":[{"pk":{"S":"a"},"sk":{"N":"1"}},)"
            R"({"pk":{"S":"b"},"sk":{"N":"2"}}]}}})");
  batch.consistentRead = true;
  batch.projection = odd;
  EXPECT_EQ(encodeBatchGetItemRequest(batch),
            R"({"RequestItems":{"t\"x":{"Keys":[{"pk":{"S":"a"},"sk":{"N":"1"}},)"
            R"({"pk":{"S":"b"},"sk":{"N":"2"}}],"ConsistentRead":true,)" +
                oddProjection + "}}}");
}

// A read asks for what it consumed only when told to, after every other member.
TEST(EncodeRequest, ConsumedCapacityIsAskedForOnlyWhenWanted) {
  ScanRequest scan;
  scan.tableName = "t";
  scan.limit = 5;
  EXPECT_EQ(encodeScanRequest(scan), R"({"TableName":"t","Limit":5})");
  EXPECT_EQ(encodeScanRequest(scan, true),
            R"({"TableName":"t","Limit":5,"ReturnConsumedCapacity":"TOTAL"})");
  GetItemRequest get{"t", {{"pk", S("a")}}, true, {}};
  EXPECT_EQ(encodeGetItemRequest(get, true),
            R"({"TableName":"t","Key":{"pk":{"S":"a"}},"ConsistentRead":true,)"
            R"("ReturnConsumedCapacity":"TOTAL"})");
  BatchGetRequest batch{"t", {{{"pk", S("a")}}}, false, {}};
  EXPECT_EQ(encodeBatchGetItemRequest(batch),
            R"({"RequestItems":{"t":{"Keys":[{"pk":{"S":"a"}}]}}})");
  EXPECT_EQ(
      encodeBatchGetItemRequest(batch, true),
      R"({"RequestItems":{"t":{"Keys":[{"pk":{"S":"a"}}]}},"ReturnConsumedCapacity":"TOTAL"})");
}

// ConsumedCapacity as each read answers it: an object for Scan and GetItem, a list by table for
// BatchGetItem, of which only the table asked for counts. No member: nothing consumed is known.
TEST(ParseResponse, ConsumedCapacityOfEachRead) {
  auto page = parseScanResponse(
      R"({"Items":[],"ConsumedCapacity":{"TableName":"t","CapacityUnits":12.5}})");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->consumedUnits, 12.5);
  EXPECT_EQ(parseScanResponse(R"({"Items":[]})")->consumedUnits, std::nullopt);
  auto got = parseGetItemResponse(R"({"ConsumedCapacity":{"CapacityUnits":0.5}})");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->consumedUnits, 0.5);
  auto batch = parseBatchGetItemResponse(
      R"({"Responses":{"t":[]},"ConsumedCapacity":[{"TableName":"other","CapacityUnits":9},)"
      R"({"TableName":"t","CapacityUnits":3}]})",
      "t");
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_EQ(batch->consumedUnits, 3.0);
  for (const char* bad :
       {R"({"ConsumedCapacity":{"CapacityUnits":"1"}})",
        R"({"ConsumedCapacity":{"CapacityUnits":-1}})", R"({"ConsumedCapacity":[]})"}) {
    auto refused = parseGetItemResponse(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().message.starts_with("ConsumedCapacity")) << refused.error().message;
  }
}

TEST(EncodeRequest, GetItemWritesEveryPresentMemberLosslessly) {
  struct Case {
    std::string name;
    AttributeValue value;
    std::string expected;
  };
  AttributeValue everything;
  everything.emplaceS() = "";
  everything.emplaceN() = "0";
  everything.emplaceB() = "";
  everything.emplaceBool() = false;
  everything.emplaceNull() = true;
  everything.emplaceM() = AttributeMap{};
  everything.emplaceL() = std::vector<AttributeValue>{};
  everything.emplaceSS() = std::vector<std::string>{};
  everything.emplaceNS() = std::vector<std::string>{};
  everything.emplaceBS() = std::vector<std::string>{};
  const Case cases[] = {
      {"38 digits", N(k38Digits), R"({"N":")" + k38Digits + R"("})"},
      {"huge integer", N("99999999999999999999999999999999999999"),
       R"({"N":"99999999999999999999999999999999999999"})"},
      {"every byte", B(allBytes()), R"({"B":")" + std::string(kAllBytesBase64) + R"("})"},
      {"non-ASCII string", S("h\xc3\xa9llo \xf0\x9f\x98\x80"),
       "{\"S\":\"h\xc3\xa9llo \xf0\x9f\x98\x80\"}"},
      {"control characters", S(std::string("a\0b\r\b\f", 6)), R"({"S":"a\u0000b\r\b\f"})"},
      {"empty members", everything,
       R"({"S":"","N":"0","B":"","BOOL":false,"NULL":true,"M":{},"L":[],"SS":[],"NS":[],"BS":[]})"},
      {"no member", AttributeValue{}, "{}"},
      {"nested", M({{"l", L({N("1"), NUL(), M({{"x", BOOL(true)}})})}, {"q\"", SS({"a", "b"})}}),
       R"({"M":{"l":{"L":[{"N":"1"},{"NULL":true},{"M":{"x":{"BOOL":true}}}]},"q\"":{"SS":["a","b"]}}})"},
      {"sets", M({{"n", NS({"1", "-2.5"})}, {"b", BS({"", "\x01", "ab"})}}),
       R"({"M":{"n":{"NS":["1","-2.5"]},"b":{"BS":["","AQ==","YWI="]}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodeGetItemRequest("t", AttributeMap{{"k", c.value}}),
              R"({"TableName":"t","Key":{"k":)" + c.expected + "}}");
  }
}

// ---- Responses ---------------------------------------------------------------------------------

TEST(ParseScan, DecodesEveryMemberKeepingPresenceAndExactTexts) {
  const std::string body =
      R"({"Count":2,"Items":[)"
      R"({"id":{"S":"caf\u00e9 \ud83d\ude00 \"q\" \\ \n"},"n":{"N":")" +
      k38Digits + R"("},"b":{"B":")" + std::string(kAllBytesBase64) +
      R"("},"e":{"S":""},"el":{"L":[]},"em":{"M":{}},"ess":{"SS":[]},)"
      R"("nul":{"NULL":true},"f":{"BOOL":false},"none":{},)"
      R"("x":{"M":{"l":{"L":[{"N":"1"},{"BS":["AQ==",""]},{"NS":["2","3"]}]}}}},)"
      R"({"id":{"S":"second","Unknown":{"S":"ignored"}}}],)"
      R"("ScannedCount":2,"LastEvaluatedKey":{"id":{"S":"second"}}})";
  auto page = parseScanResponse(body);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->items.size(), 2u);

  AttributeMap first = {
      {"id", S("caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\" \\ \n")},
      {"n", N(k38Digits)},
      {"b", B(allBytes())},
      {"e", S("")},
      {"el", L({})},
      {"em", M({})},
      {"ess", SS({})},
      {"nul", NUL()},
      {"f", BOOL(false)},
      {"none", AttributeValue{}},
      {"x", M({{"l", L({N("1"), BS({"\x01", ""}), NS({"2", "3"})})}})},
  };
  EXPECT_EQ(page->items[0], first);
  EXPECT_EQ(page->items[1], (AttributeMap{{"id", S("second")}}));
  EXPECT_EQ(page->lastEvaluatedKey, (AttributeMap{{"id", S("second")}}));
}

TEST(ParseScan, AbsentOrNullMembersMeanNoItemsAndNoNextPage) {
  const std::string_view bodies[] = {
      R"({})",
      R"({"Items":[],"Count":0})",
      R"({"Items":null,"LastEvaluatedKey":null})",
  };
  for (auto body : bodies) {
    SCOPED_TRACE(body);
    auto page = parseScanResponse(body);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_TRUE(page->items.empty());
    EXPECT_FALSE(page->lastEvaluatedKey.has_value());
  }
}

// Members the reader does not use may hold any JSON value, scalars of one or two words, nested
// containers, escaped names; each is stepped over whole, and a name given twice is read where it
// first appears, at every level.
TEST(ParseScan, StepsOverEveryKindOfUnusedValue) {
  const std::string_view body = R"({"Count":2,"ScannedCount":18446744073709551615,"x":-1.5e300,
      "y":[1,[2,{"Items":3}],{"z":null}],"w":{"Items":[{"a":{"S":"no"}}]},"t":true,"f":false,
      "Items":[{"pk":{"S":"a\u0000b","X":12,"Y":-3.25,"Z":{"q":[1,2]},"W":[true,null],"V":"v"},
                "n":{"N":"1","\u004E":"2"}},
               {"e":{"L":[{"NULL":true,"BOOL":false}]}, "pk":{"S":"c"}}],
      "Items":[],
      "LastEvaluatedKey":{"pk":{"S":"c"}},"LastEvaluatedKey":null})";
  auto page = parseScanResponse(body);
  ASSERT_TRUE(page) << page.error().message;
  AttributeValue both;
  both.emplaceNull() = true;
  both.emplaceBool() = false;
  const std::vector<AttributeMap> expected = {
      {{"pk", S(std::string("a\0b", 3))}, {"n", N("2")}},
      {{"e", L({both})}, {"pk", S("c")}},
  };
  EXPECT_EQ(page->items, expected);
  ASSERT_TRUE(page->lastEvaluatedKey.has_value());
  EXPECT_EQ(*page->lastEvaluatedKey, (AttributeMap{{"pk", S("c")}}));

  auto got = parseGetItemResponse(R"({"x":{"Item":1},"Item":{"k":{"NS":["1","2"]}},"Item":5})");
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_TRUE(got->item.has_value());
  EXPECT_EQ(*got->item, (AttributeMap{{"k", NS({"1", "2"})}}));
}

TEST(ParseScan, AKeyTakenFromAPageGoesBackUnchanged) {
  // Members in the order the encoder writes them, so the bytes must come back identical.
  const std::string item =
      R"({"pk":{"S":"caf)"
      "\xc3\xa9"
      R"( \"x\""},"sk":{"N":"12345678901234567890123456789012345678"},"bin":{"B":")" +
      std::string(kAllBytesBase64) +
      R"("},"all":{"S":"","N":"-1E+125","B":"","BOOL":true,"NULL":true,"M":{},"L":[],"SS":[],"NS":[],"BS":["AA=="]}})";
  auto page = parseScanResponse(R"({"Items":[)" + item + "]}");
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(encodeGetItemRequest("t", page->items[0]), R"({"TableName":"t","Key":)" + item + "}");
}

TEST(ParseGetItem, EmptyAnswerMeansNoItem) {
  auto none = parseGetItemResponse("{}");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->item.has_value());

  auto found = parseGetItemResponse(R"({"Item":{"id":{"S":"a"},"v":{"N":"1.50"}}})");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->item, (AttributeMap{{"id", S("a")}, {"v", N("1.50")}}));

  auto emptyItem = parseGetItemResponse(R"({"Item":{}})");
  ASSERT_TRUE(emptyItem) << emptyItem.error().message;
  EXPECT_EQ(emptyItem->item, AttributeMap{});
}

// Only the table asked for counts; keys come back in the service's order of attributes.
TEST(ParseBatchGetItem, ItemsAndUnprocessedKeysOfTheTable) {
  auto page = parseBatchGetItemResponse(
      R"({"Responses":{"other":[{"pk":{"S":"z"}}],"t":[{"pk":{"S":"a"},"v":{"N":"1"}},{"pk":{"S":"b"}}]},)"
      R"("UnprocessedKeys":{"t":{"Keys":[{"sk":{"N":"3"},"pk":{"S":"c"}}],"ConsistentRead":true}},)"
      R"("ConsumedCapacity":[]})",
      "t");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->items,
            (std::vector<AttributeMap>{{{"pk", S("a")}, {"v", N("1")}}, {{"pk", S("b")}}}));
  EXPECT_EQ(page->unprocessedKeys, (std::vector<AttributeMap>{{{"sk", N("3")}, {"pk", S("c")}}}));

  for (const char* nothing : {R"({})", R"({"Responses":{},"UnprocessedKeys":{}})",
                              R"({"Responses":{"t":[]},"UnprocessedKeys":null})",
                              R"({"Responses":null,"UnprocessedKeys":{"t":null}})"}) {
    SCOPED_TRACE(nothing);
    auto empty = parseBatchGetItemResponse(nothing, "t");
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->items.empty());
    EXPECT_TRUE(empty->unprocessedKeys.empty());
  }

  struct Case {
    std::string_view body;
    std::string expected;
  };
  const Case broken[] = {
      {R"([])", "the body is not a JSON object"},
      {R"({"Responses":[]})", "Responses: expected an object"},
      {R"({"Responses":{"t":{}}})", "Responses.t: expected an array"},
      {R"({"Responses":{"t":[{"a":{"N":1}}]}})", "Responses.t[0].a.N: expected a string"},
      {R"({"UnprocessedKeys":{"t":[]}})", "UnprocessedKeys.t: expected an object"},
      {R"({"UnprocessedKeys":{"t":{"Keys":[5]}}})",
       "UnprocessedKeys.t.Keys[0]: expected an object"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.body);
    auto bad = parseBatchGetItemResponse(c.body, "t");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, c.expected);
  }
}

TEST(ParseDescribeTable, ReadsKeysIndexesAndItemCount) {
  const std::string_view withIndexes = R"({"Table":{
      "AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],
      "TableName":"orders","TableStatus":"ACTIVE","ItemCount":9007199254740993,
      "KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}],
      "LocalSecondaryIndexes":[
        {"IndexName":"by-date","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},
                                            {"AttributeName":"date","KeyType":"RANGE"}],
         "Projection":{"ProjectionType":"ALL"},"IndexSizeBytes":0,"ItemCount":0},
        {"IndexName":"by-size","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},
                                            {"AttributeName":"size","KeyType":"RANGE"}]},
        {"IndexName":"by-name","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},
                                            {"AttributeName":"name","KeyType":"RANGE"}],
         "Projection":{"ProjectionType":"INCLUDE","NonKeyAttributes":["b","a"]}}],
      "GlobalSecondaryIndexes":[{"IndexName":"ignored"}]}})";
  auto full = parseDescribeTableResponse(withIndexes);
  ASSERT_TRUE(full) << full.error().message;
  const std::vector<KeySchemaElement> tableKeys = {{"pk", "HASH"}, {"sk", "RANGE"}};
  ASSERT_EQ(full->keySchema.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(full->keySchema[i].attributeName, tableKeys[i].attributeName);
    EXPECT_EQ(full->keySchema[i].keyType, tableKeys[i].keyType);
  }
  ASSERT_EQ(full->localSecondaryIndexes.size(), 3u);
  EXPECT_EQ(full->localSecondaryIndexes[0].indexName, "by-date");
  ASSERT_EQ(full->localSecondaryIndexes[0].keySchema.size(), 2u);
  EXPECT_EQ(full->localSecondaryIndexes[0].keySchema[1].attributeName, "date");
  EXPECT_EQ(full->localSecondaryIndexes[0].keySchema[1].keyType, "RANGE");
  EXPECT_EQ(full->localSecondaryIndexes[1].indexName, "by-size");
  EXPECT_EQ(full->localSecondaryIndexes[1].keySchema[1].attributeName, "size");
  // The projection as sent: absent stays absent (it then projects every attribute).
  EXPECT_EQ(full->localSecondaryIndexes[0].projectionType, "ALL");
  EXPECT_EQ(full->localSecondaryIndexes[1].projectionType, std::nullopt);
  EXPECT_TRUE(full->localSecondaryIndexes[1].nonKeyAttributes.empty());
  EXPECT_EQ(full->localSecondaryIndexes[2].projectionType, "INCLUDE");
  EXPECT_EQ(full->localSecondaryIndexes[2].nonKeyAttributes, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(full->itemCount, 9007199254740993);
  ASSERT_EQ(full->attributeDefinitions.size(), 1u);
  EXPECT_EQ(full->attributeDefinitions[0].attributeName, "pk");
  EXPECT_EQ(full->attributeDefinitions[0].attributeType, "S");

  auto bare = parseDescribeTableResponse(
      R"({"Table":{"KeySchema":[{"AttributeName":"id","KeyType":"HASH"}]}})");
  ASSERT_TRUE(bare) << bare.error().message;
  ASSERT_EQ(bare->keySchema.size(), 1u);
  EXPECT_EQ(bare->keySchema[0].attributeName, "id");
  EXPECT_EQ(bare->keySchema[0].keyType, "HASH");
  EXPECT_TRUE(bare->localSecondaryIndexes.empty());
  EXPECT_TRUE(bare->attributeDefinitions.empty());
  EXPECT_FALSE(bare->itemCount.has_value());

  auto zero = parseDescribeTableResponse(R"({"Table":{"ItemCount":0,"LocalSecondaryIndexes":[]}})");
  ASSERT_TRUE(zero) << zero.error().message;
  EXPECT_EQ(zero->itemCount, 0);
}

// What quorlet-plan estimates from: the table's and each local index's count and size.
TEST(ParseDescribeTable, ReadsTheCountsAndSizesOfTheTableAndItsIndexes) {
  auto table = parseDescribeTableResponse(R"({"Table":{
      "ItemCount":300,"TableSizeBytes":9007199254740993,
      "LocalSecondaryIndexes":[
        {"IndexName":"by-date","IndexSizeBytes":304097,"ItemCount":299},
        {"IndexName":"by-size","IndexSizeBytes":null},
        {"IndexName":"empty","IndexSizeBytes":0,"ItemCount":0}],
      "GlobalSecondaryIndexes":[{"IndexName":"g","IndexSizeBytes":"not read","ItemCount":7}]}})");
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_EQ(table->itemCount, 300);
  EXPECT_EQ(table->sizeBytes, 9007199254740993);
  ASSERT_EQ(table->localSecondaryIndexes.size(), 3u);
  EXPECT_EQ(table->localSecondaryIndexes[0].itemCount, 299);
  EXPECT_EQ(table->localSecondaryIndexes[0].sizeBytes, 304097);
  EXPECT_EQ(table->localSecondaryIndexes[1].itemCount, std::nullopt);
  EXPECT_EQ(table->localSecondaryIndexes[1].sizeBytes, std::nullopt);
  EXPECT_EQ(table->localSecondaryIndexes[2].itemCount, 0);
  EXPECT_EQ(table->localSecondaryIndexes[2].sizeBytes, 0);

  auto bare = parseDescribeTableResponse(R"({"Table":{"ItemCount":3}})");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(bare->sizeBytes, std::nullopt);
}

TEST(ParseDescribeTable, ReadsTheSettingsMembersAsSent) {
  auto table = parseDescribeTableResponse(R"({"Table":{
      "KeySchema":[{"AttributeName":"id","KeyType":"HASH"}],
      "GlobalSecondaryIndexes":[
        {"IndexName":"by_email","KeySchema":[{"AttributeName":"email","KeyType":"HASH"},
                                             {"AttributeName":"day","KeyType":"RANGE"}],
         "Projection":{"ProjectionType":"INCLUDE","NonKeyAttributes":["b","a"]},
         "IndexStatus":"ACTIVE","ProvisionedThroughput":{"ReadCapacityUnits":5}},
        {"IndexName":"bare"}],
      "StreamSpecification":{"StreamEnabled":true,"StreamViewType":"NEW_IMAGE"},
      "BillingModeSummary":{"BillingMode":"PAY_PER_REQUEST","LastUpdateToPayPerRequestDateTime":1.5},
      "SSEDescription":{"Status":"ENABLED","SSEType":"KMS","KMSMasterKeyArn":"arn:x"},
      "TableClassSummary":{"TableClass":"STANDARD_INFREQUENT_ACCESS"},
      "DeletionProtectionEnabled":true}})");
  ASSERT_TRUE(table) << table.error().message;
  const TableSettingsDescription& s = table->settings;
  EXPECT_EQ(s.problem, "");
  ASSERT_EQ(s.globalSecondaryIndexes.size(), 2u);
  const auto& gsi = s.globalSecondaryIndexes[0];
  EXPECT_EQ(gsi.indexName, "by_email");
  ASSERT_EQ(gsi.keySchema.size(), 2u);
  EXPECT_EQ(gsi.keySchema[0].attributeName, "email");
  EXPECT_EQ(gsi.keySchema[1].keyType, "RANGE");
  EXPECT_EQ(gsi.projectionType, "INCLUDE");
  EXPECT_EQ(gsi.nonKeyAttributes, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(s.globalSecondaryIndexes[1].indexName, "bare");
  EXPECT_FALSE(s.globalSecondaryIndexes[1].projectionType.has_value());
  EXPECT_TRUE(s.globalSecondaryIndexes[1].nonKeyAttributes.empty());
  EXPECT_EQ(s.streamEnabled, true);
  EXPECT_EQ(s.streamViewType, "NEW_IMAGE");
  EXPECT_EQ(s.billingMode, "PAY_PER_REQUEST");
  EXPECT_EQ(s.sseStatus, "ENABLED");
  EXPECT_EQ(s.sseType, "KMS");
  EXPECT_EQ(s.tableClass, "STANDARD_INFREQUENT_ACCESS");
  EXPECT_EQ(s.deletionProtectionEnabled, true);

  // Absent members stay absent: what that means is the comparison's business.
  auto bare = parseDescribeTableResponse(R"({"Table":{"StreamSpecification":{}}})");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_TRUE(bare->settings.globalSecondaryIndexes.empty());
  EXPECT_FALSE(bare->settings.streamEnabled.has_value());
  EXPECT_FALSE(bare->settings.billingMode.has_value());
  EXPECT_FALSE(bare->settings.sseType.has_value());
  EXPECT_FALSE(bare->settings.tableClass.has_value());
  EXPECT_FALSE(bare->settings.deletionProtectionEnabled.has_value());
}

// A settings member that cannot be read leaves the description usable for the key schema and
// the data check, which never read it; the problem waits for the settings comparison.
TEST(ParseDescribeTable, AnUnreadableSettingsMemberIsKeptAsAProblem) {
  const std::pair<std::string_view, std::string> cases[] = {
      {R"("GlobalSecondaryIndexes":{})", "Table.GlobalSecondaryIndexes: expected an array"},
      {R"("GlobalSecondaryIndexes":[{"IndexName":"g","Projection":[]}])",
       "Table.GlobalSecondaryIndexes[0].Projection: expected an object"},
      {R"("GlobalSecondaryIndexes":[{"IndexName":"g","Projection":{"NonKeyAttributes":[1]}}])",
       "Table.GlobalSecondaryIndexes[0].Projection.NonKeyAttributes[0]: expected a string"},
      {R"("StreamSpecification":{"StreamEnabled":"yes"})",
       "Table.StreamSpecification.StreamEnabled: expected a boolean"},
      {R"("BillingModeSummary":"PROVISIONED")", "Table.BillingModeSummary: expected an object"},
      {R"("SSEDescription":{"SSEType":1})", "Table.SSEDescription.SSEType: expected a string"},
      {R"("TableClassSummary":{"TableClass":false})",
       "Table.TableClassSummary.TableClass: expected a string"},
      {R"("DeletionProtectionEnabled":0)", "Table.DeletionProtectionEnabled: expected a boolean"},
  };
  for (const auto& [member, problem] : cases) {
    SCOPED_TRACE(member);
    auto table = parseDescribeTableResponse(
        R"({"Table":{"KeySchema":[{"AttributeName":"id","KeyType":"HASH"}],"ItemCount":4,)" +
        std::string(member) + "}}");
    ASSERT_TRUE(table) << table.error().message;
    ASSERT_EQ(table->keySchema.size(), 1u);
    EXPECT_EQ(table->itemCount, 4);
    EXPECT_EQ(table->settings.problem, problem);
  }
}

TEST(ParseSettingsCalls, TimeToLiveAndContinuousBackups) {
  auto ttl = parseDescribeTimeToLiveResponse(
      R"({"TimeToLiveDescription":{"TimeToLiveStatus":"ENABLED","AttributeName":"expires"}})");
  ASSERT_TRUE(ttl) << ttl.error().message;
  EXPECT_EQ(ttl->status, "ENABLED");
  EXPECT_EQ(ttl->attributeName, "expires");
  auto noTtl = parseDescribeTimeToLiveResponse(R"({})");
  ASSERT_TRUE(noTtl) << noTtl.error().message;
  EXPECT_FALSE(noTtl->status.has_value());
  EXPECT_FALSE(noTtl->attributeName.has_value());

  auto backups = parseDescribeContinuousBackupsResponse(
      R"({"ContinuousBackupsDescription":{"ContinuousBackupsStatus":"ENABLED",)"
      R"("PointInTimeRecoveryDescription":{"PointInTimeRecoveryStatus":"ENABLED",)"
      R"("EarliestRestorableDateTime":1.5}}})");
  ASSERT_TRUE(backups) << backups.error().message;
  EXPECT_EQ(backups->continuousBackupsStatus, "ENABLED");
  EXPECT_EQ(backups->pointInTimeRecoveryStatus, "ENABLED");
  auto noPitr = parseDescribeContinuousBackupsResponse(
      R"({"ContinuousBackupsDescription":{"ContinuousBackupsStatus":"DISABLED"}})");
  ASSERT_TRUE(noPitr) << noPitr.error().message;
  EXPECT_FALSE(noPitr->pointInTimeRecoveryStatus.has_value());

  const std::pair<std::string_view, std::string> ttlErrors[] = {
      {R"([])", "the body is not a JSON object"},
      {R"({"TimeToLiveDescription":"ENABLED"})", "TimeToLiveDescription: expected an object"},
      {R"({"TimeToLiveDescription":{"AttributeName":7}})",
       "TimeToLiveDescription.AttributeName: expected a string"},
  };
  for (const auto& [body, error] : ttlErrors) {
    auto parsed = parseDescribeTimeToLiveResponse(body);
    ASSERT_FALSE(parsed) << body;
    EXPECT_EQ(parsed.error().message, error);
  }
  auto badPitr = parseDescribeContinuousBackupsResponse(
      R"({"ContinuousBackupsDescription":{"PointInTimeRecoveryDescription":)"
      R"({"PointInTimeRecoveryStatus":true}}})");
  ASSERT_FALSE(badPitr);
  EXPECT_EQ(badPitr.error().message,
            "ContinuousBackupsDescription.PointInTimeRecoveryDescription."
            "PointInTimeRecoveryStatus: expected a string");
}

TEST(ParseResponse, MistypedBodiesGiveAnErrorNamingThePlace) {
  struct Case {
    std::string_view body;
    std::string expected;
  };
  const Case scanCases[] = {
      {R"([])", "the body is not a JSON object"},
      {R"("text")", "the body is not a JSON object"},
      {R"({"Items":{}})", "Items: expected an array"},
      {R"({"Items":[[]]})", "Items[0]: expected an object"},
      {R"({"Items":[{"a":"x"}]})", "Items[0].a: expected an attribute value object"},
      {R"({"Items":[{"a":{"N":5}}]})", "Items[0].a.N: expected a string"},
      {R"({"Items":[{"a":{"S":null}}]})", "Items[0].a.S: expected a string"},
      {R"({"Items":[{"a":{"BOOL":"true"}}]})", "Items[0].a.BOOL: expected a boolean"},
      {R"({"Items":[{},{"a":{"B":"!!!!"}}]})", "Items[1].a.B: invalid base64"},
      {R"({"Items":[{"a":{"B":"AA"}}]})", "Items[0].a.B: invalid base64"},
      {R"({"Items":[{"a":{"B":1}}]})", "Items[0].a.B: expected a base64 string"},
      {R"({"Items":[{"a":{"BS":["AA==","A"]}}]})", "Items[0].a.BS[1]: invalid base64"},
      {R"({"Items":[{"a":{"SS":"x"}}]})", "Items[0].a.SS: expected an array"},
      {R"({"Items":[{"a":{"M":{"b":{"L":[{"S":"x"},{"NULL":"yes"}]}}}}]})",
       "Items[0].a.M.b.L[1].NULL: expected a boolean"},
      {R"({"Items":[],"LastEvaluatedKey":[]})", "LastEvaluatedKey: expected an object"},
  };
  for (const auto& c : scanCases) {
    SCOPED_TRACE(c.body);
    auto page = parseScanResponse(c.body);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, c.expected);
  }

  const Case getItemCases[] = {
      {R"({"Item":5})", "Item: expected an object"},
      {R"({"Item":{"k":{"NS":[1]}}})", "Item.k.NS[0]: expected a string"},
  };
  for (const auto& c : getItemCases) {
    SCOPED_TRACE(c.body);
    auto item = parseGetItemResponse(c.body);
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().message, c.expected);
  }

  const Case describeCases[] = {
      {R"({})", "the response has no Table"},
      {R"({"Table":[]})", "Table: expected an object"},
      {R"({"Table":{"ItemCount":1.5}})", "Table.ItemCount: expected a 64-bit integer"},
      {R"({"Table":{"ItemCount":"3"}})", "Table.ItemCount: expected a 64-bit integer"},
      {R"({"Table":{"ItemCount":9223372036854775808}})",
       "Table.ItemCount: expected a 64-bit integer"},
      {R"({"Table":{"TableSizeBytes":-1.5}})", "Table.TableSizeBytes: expected a 64-bit integer"},
      {R"({"Table":{"LocalSecondaryIndexes":[{"IndexName":"i","ItemCount":"3"}]}})",
       "Table.LocalSecondaryIndexes[0].ItemCount: expected a 64-bit integer"},
      {R"({"Table":{"LocalSecondaryIndexes":[{"IndexName":"i","IndexSizeBytes":true}]}})",
       "Table.LocalSecondaryIndexes[0].IndexSizeBytes: expected a 64-bit integer"},
      {R"({"Table":{"KeySchema":{}}})", "Table.KeySchema: expected an array"},
      {R"({"Table":{"KeySchema":[{"AttributeName":1}]}})",
       "Table.KeySchema[0].AttributeName: expected a string"},
      {R"({"Table":{"LocalSecondaryIndexes":[{"IndexName":"i","KeySchema":[{"KeyType":false}]}]}})",
       "Table.LocalSecondaryIndexes[0].KeySchema[0].KeyType: expected a string"},
      {R"({"Table":{"LocalSecondaryIndexes":[{"IndexName":"i","Projection":{"NonKeyAttributes":[1]}}]}})",
       "Table.LocalSecondaryIndexes[0].Projection.NonKeyAttributes[0]: expected a string"},
  };
  for (const auto& c : describeCases) {
    SCOPED_TRACE(c.body);
    auto table = parseDescribeTableResponse(c.body);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().message, c.expected);
  }
}

TEST(ParseResponse, MalformedJsonIsAnErrorNotACrash) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"", "malformed JSON: Empty: no JSON found"},
      {"{",
       "malformed JSON: The JSON document has an improper structure: missing or superfluous "
       "commas, braces, missing keys, etc."},
      {R"({"Items":[}])",
       "malformed JSON: The JSON document has an improper structure: missing or "
       "superfluous commas, braces, missing keys, etc."},
      {"{\"Items\":[{\"a\":{\"S\":\"\xff\"}}]}", "malformed JSON: The input is not valid UTF-8"},
      {R"({"Items":[{"a":{"S":"unterminated}}]})",
       "malformed JSON: A string is opened, but never closed."},
      {"{} {}",
       "malformed JSON: The JSON document has an improper structure: missing or "
       "superfluous commas, braces, missing keys, etc."},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    auto page = parseScanResponse(body);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, expected);
  }
}

// Nesting is bounded by the parser, so a hostile body cannot exhaust the stack of the decoder.
TEST(ParseResponse, DeepNestingDecodesUpToTheParserLimitAndFailsBeyondIt) {
  auto nestedLists = [](int depth) {
    std::string value;
    for (int i = 0; i < depth; ++i) value += R"({"L":[)";
    value += R"({"N":"7"})";
    for (int i = 0; i < depth; ++i) value += "]}";
    return R"({"Item":{"deep":)" + value + "}}";
  };
  auto parsed = parseGetItemResponse(nestedLists(500));
  ASSERT_TRUE(parsed) << parsed.error().message;
  const AttributeValue* value = findAttribute(*parsed->item, "deep");
  for (int i = 0; i < 500 && value != nullptr; ++i) {
    value = value->l() && value->l()->size() == 1 ? &value->l()->front() : nullptr;
  }
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, N("7"));

  auto tooDeep = parseGetItemResponse(nestedLists(600));
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error().message,
            "malformed JSON: The JSON document was too deep (too many nested objects and arrays)");
}

// Any cut of a valid answer, as a dropped connection leaves it, must give an error.
TEST(ParseResponse, EveryTruncationOfAValidBodyIsAnError) {
  const std::string scan = R"({"Items":[{"id":{"S":"caf\u00e9"},"n":{"N":"12.5"},"b":{"B":"AQID"},)"
                           R"("m":{"M":{"l":{"L":[{"NULL":true},{"BOOL":false},{"SS":["a"]},)"
                           R"({"NS":["1"]},{"BS":["AA=="]}]}}}}],"Count":1,"ScannedCount":1,)"
                           R"("LastEvaluatedKey":{"id":{"S":"x"}}})";
  const std::string describe =
      R"({"Table":{"ItemCount":12,"KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],)"
      R"("LocalSecondaryIndexes":[{"IndexName":"i","KeySchema":[{"AttributeName":"s","KeyType":"RANGE"}]}]}})";
  const std::string getItem = R"({"Item":{"id":{"S":"a"},"v":{"L":[{"N":"1"}]}}})";
  ASSERT_TRUE(parseScanResponse(scan));
  ASSERT_TRUE(parseDescribeTableResponse(describe));
  ASSERT_TRUE(parseGetItemResponse(getItem));
  for (size_t cut = 0; cut < scan.size(); ++cut) {
    EXPECT_FALSE(parseScanResponse(std::string_view(scan).substr(0, cut))) << cut;
  }
  for (size_t cut = 0; cut < describe.size(); ++cut) {
    EXPECT_FALSE(parseDescribeTableResponse(std::string_view(describe).substr(0, cut))) << cut;
  }
  for (size_t cut = 0; cut < getItem.size(); ++cut) {
    EXPECT_FALSE(parseGetItemResponse(std::string_view(getItem).substr(0, cut))) << cut;
  }
}

// The client parses answers on many threads at once; each body must decode on its own.
TEST(ParseResponse, ThreadsParsingAtOnceDoNotDisturbEachOther) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      const std::string id = "item-" + std::to_string(t) + std::string(100 * t, 'x');
      const std::string body = R"({"Items":[{"id":{"S":")" + id + R"("}}]})";
      for (int i = 0; i < 500; ++i) {
        auto page = parseScanResponse(body);
        if (!page || page->items.size() != 1 || page->items[0][0].second != S(id)) ++mismatches[t];
        auto error = parseErrorBody(R"({"__type":"x#Code)" + std::to_string(t) + R"("})");
        if (error.code != "Code" + std::to_string(t)) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

TEST(ParseErrorBody, TakesTheCodeAfterTheLastHashAndEitherMessageSpelling) {
  struct Case {
    std::string_view body;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException",)"
       R"("message":"Requested resource not found"})",
       "ResourceNotFoundException", "Requested resource not found"},
      {R"({"__type":"com.amazon.coral.validate#ValidationException","Message":"bad"})",
       "ValidationException", "bad"},
      {R"({"__type":"a#b#ThrottlingException"})", "ThrottlingException", ""},
      {R"({"__type":"UnrecognizedClientException","message":""})", "UnrecognizedClientException",
       ""},
      {R"({"message":"only a message"})", "", "only a message"},
      {R"({"__type":"x#"})", "", ""},
      {R"({"__type":5,"message":["no"]})", "", ""},
      {"<html>Bad Gateway</html>", "", ""},
      {"", "", ""},
      {R"(["__type"])", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const ServiceErrorBody parsed = parseErrorBody(c.body);
    EXPECT_EQ(parsed.code, c.code);
    EXPECT_EQ(parsed.message, c.message);
  }
}

}  // namespace
