#include "report/report_encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "report/report_file.h"
#include "report/report_time.h"
#include "support/test_support.h"
#include "value/compare.h"
#include "value/decode.h"
#include "value/normalize.h"

namespace {

using namespace quorlet;

Value str(std::string s) {
  return Value{std::move(s)};
}
Value num(double d) {
  return Value{d};
}

ValueMap key() {
  return ValueMap{{"id", str("k1")}, {"day", num(3)}};
}
Value item(std::string extra) {
  return Value{ValueMap{{"id", str("k1")}, {"day", num(3)}, {"v", str(std::move(extra))}}};
}

DiffRecord base(std::string type) {
  DiffRecord r;
  r.ts = "2024-05-06T07:08:09.5Z";
  r.type = test::recordType(type);
  r.table = "orders";
  r.base = "source";
  r.peer = "target";
  return r;
}

struct KindCase {
  DiffRecord record;
  std::string json;
};

TEST(RecordJson, EveryKindWritesItsMembersInRecordOrder) {
  std::vector<KindCase> cases;
  {
    DiffRecord r;
    r.ts = "2024-05-06T07:08:09+02:00";
    r.type = RecordType::TableSchemaDiff;
    r.table = "orders";
    r.peer = "orders_copy";
    r.error = "sort key mismatch: source[] vs target[day]";
    cases.push_back({r, R"({"ts":"2024-05-06T07:08:09+02:00","type":"table_schema_diff",)"
                        R"("table":"orders","peer":"orders_copy",)"
                        R"("error":"sort key mismatch: source[] vs target[day]"})"});
  }
  {
    auto r = base("table_outline_error");
    r.error = "describe peer table failed[x]";
    cases.push_back({r, R"({"ts":"2024-05-06T07:08:09.5Z","type":"table_outline_error",)"
                        R"("table":"orders","base":"source","peer":"target",)"
                        R"("error":"describe peer table failed[x]"})"});
  }
  {
    auto r = base("table_summary");
    r.summary = TableSummary{5, 0, 0, 0};
    cases.push_back({r, R"({"ts":"2024-05-06T07:08:09.5Z","type":"table_summary",)"
                        R"("table":"orders","base":"source","peer":"target",)"
                        R"("summary":{"compared":5,"diff":0,"missing":0,"error":0}})"});
  }
  {
    // A failed lookup: the peer item is present as null.
    auto r = base("item_error");
    r.key = key();
    r.baseItem = item("a");
    r.peerItem = Value{};
    r.error = "peer dynamodb query failed[boom]";
    cases.push_back({r, R"({"ts":"2024-05-06T07:08:09.5Z","type":"item_error",)"
                        R"("table":"orders","base":"source","peer":"target",)"
                        R"("key":{"day":3,"id":"k1"},"base_item":{"day":3,"id":"k1","v":"a"},)"
                        R"("peer_item":null,"error":"peer dynamodb query failed[boom]"})"});
  }
  {
    // An undecodable peer item: no peer_item member at all; the error keeps its line break.
    auto r = base("item_error");
    r.key = key();
    r.baseItem = item("a");
    r.error = "bad\nitem";
    cases.push_back({r, R"({"ts":"2024-05-06T07:08:09.5Z","type":"item_error",)"
                        R"("table":"orders","base":"source","peer":"target",)"
                        R"("key":{"day":3,"id":"k1"},"base_item":{"day":3,"id":"k1","v":"a"},)"
                        R"("error":"bad\nitem"})"});
  }
  {
    auto r = base("item_missing_in_peer");
    r.missingIn = "target";
    r.key = key();
    r.baseItem = item("a");
    r.missing = "peer dynamodb item not found";
    cases.push_back({r, R"({"ts":"2024-05-06T07:08:09.5Z","type":"item_missing_in_peer",)"
                        R"("table":"orders","base":"source","peer":"target","missing_in":"target",)"
                        R"("key":{"day":3,"id":"k1"},"base_item":{"day":3,"id":"k1","v":"a"},)"
                        R"("missing":"peer dynamodb item not found"})"});
  }
  {
    auto r = base("item_diff");
    r.key = key();
    r.baseItem = item("a");
    r.peerItem = item("b");
    r.cmpDiff = "v: a -> b";
    cases.push_back({r, R"({"ts":"2024-05-06T07:08:09.5Z","type":"item_diff",)"
                        R"("table":"orders","base":"source","peer":"target",)"
                        R"("key":{"day":3,"id":"k1"},"base_item":{"day":3,"id":"k1","v":"a"},)"
                        R"("peer_item":{"day":3,"id":"k1","v":"b"},"cmp_diff":"v: a -\u003e b"})"});
  }
  {
    auto r = base("index_item_error");
    r.indexName = "by_day";
    r.key = key();
    r.baseItem = item("a");
    r.peerItem = Value{};
    r.error = "index[by_day] peer dynamodb query failed[x]";
    cases.push_back({r,
                     R"({"ts":"2024-05-06T07:08:09.5Z","type":"index_item_error",)"
                     R"("table":"orders","base":"source","peer":"target","index_name":"by_day",)"
                     R"("key":{"day":3,"id":"k1"},"base_item":{"day":3,"id":"k1","v":"a"},)"
                     R"("peer_item":null,"error":"index[by_day] peer dynamodb query failed[x]"})"});
  }
  {
    auto r = base("index_item_missing_in_peer");
    r.indexName = "by_day";
    r.missingIn = "target";
    r.key = key();
    r.baseItem = item("a");
    r.missing = "index[by_day] peer dynamodb item not found";
    cases.push_back({r, R"({"ts":"2024-05-06T07:08:09.5Z","type":"index_item_missing_in_peer",)"
                        R"("table":"orders","base":"source","peer":"target","index_name":"by_day",)"
                        R"("missing_in":"target","key":{"day":3,"id":"k1"},)"
                        R"("base_item":{"day":3,"id":"k1","v":"a"},)"
                        R"("missing":"index[by_day] peer dynamodb item not found"})"});
  }
  {
    auto r = base("index_item_diff");
    r.indexName = "by_day";
    r.key = key();
    r.baseItem = item("a");
    r.peerItem = item("b");
    r.cmpDiff = "v: a -> b";
    cases.push_back({r, R"({"ts":"2024-05-06T07:08:09.5Z","type":"index_item_diff",)"
                        R"("table":"orders","base":"source","peer":"target","index_name":"by_day",)"
                        R"("key":{"day":3,"id":"k1"},"base_item":{"day":3,"id":"k1","v":"a"},)"
                        R"("peer_item":{"day":3,"id":"k1","v":"b"},"cmp_diff":"v: a -\u003e b"})"});
  }
  {
    auto r = base("index_summary");
    r.indexName = "by_day";
    r.summary = TableSummary{7, 1, 2, -3};
    cases.push_back({r, R"({"ts":"2024-05-06T07:08:09.5Z","type":"index_summary",)"
                        R"("table":"orders","base":"source","peer":"target","index_name":"by_day",)"
                        R"("summary":{"compared":7,"diff":1,"missing":2,"error":-3}})"});
  }
  {
    // A setting present on one side only: its other side is written as null.
    DiffRecord r;
    r.ts = "2024-05-06T07:08:09.5Z";
    r.type = RecordType::TableSettingsDiff;
    r.table = "orders";
    r.peer = "orders_copy";
    r.setting = "gsi.by_email";
    r.source = Value{ValueMap{{"projection", str("ALL")},
                              {"non_key_attributes", Value{ValueList{}}},
                              {"key_schema", Value{ValueMap{{"partition_key", str("email")}}}}}};
    r.target = Value{};
    cases.push_back({r, R"({"ts":"2024-05-06T07:08:09.5Z","type":"table_settings_diff",)"
                        R"("table":"orders","peer":"orders_copy","setting":"gsi.by_email",)"
                        R"("source":{"key_schema":{"partition_key":"email"},)"
                        R"("non_key_attributes":[],"projection":"ALL"},"target":null})"});
  }
  {
    // A settings call that failed: no values, the error instead.
    DiffRecord r;
    r.ts = "2024-05-06T07:08:09.5Z";
    r.type = RecordType::TableSettingsDiff;
    r.table = "orders";
    r.peer = "orders_copy";
    r.setting = "ttl";
    r.error = "DescribeTimeToLive failed for target table[orders_copy]: x";
    cases.push_back({r,
                     R"({"ts":"2024-05-06T07:08:09.5Z","type":"table_settings_diff",)"
                     R"("table":"orders","peer":"orders_copy","setting":"ttl",)"
                     R"("error":"DescribeTimeToLive failed for target table[orders_copy]: x"})"});
  }
  for (const auto& c : cases) {
    auto json = encodeRecord(c.record);
    ASSERT_TRUE(json) << recordTypeName(c.record.type);
    EXPECT_EQ(*json, c.json);
  }
}

// The issue this guards against: two items whose numbers differ past the 17th digit were
// reported equal, and as a number neither table holds. Key, items and difference text carry
// each number's own digits.
TEST(RecordJson, NumbersKeepTheirOwnDigitsFromWireToRecord) {
  auto wire = [](const char* n) {
    AttributeValue id;
    id.emplaceN() = "98765432109876543210";
    AttributeValue value;
    value.emplaceN() = n;
    return AttributeMap{{"id", id}, {"n", value}};
  };
  auto key = decodeAttributeMap({wire("0")[0]});
  auto baseItem = decodeAttributeMap(wire("12345678901234567891"));
  auto peerItem = decodeAttributeMap(wire("12345678901234567892"));
  ASSERT_TRUE(key && baseItem && peerItem);
  const auto compared = compareAndDiff(convertToMap(*baseItem), convertToMap(*peerItem));
  ASSERT_FALSE(compared.equal);

  DiffRecord r = base("item_diff");
  r.key = *key;
  r.baseItem = Value{*baseItem};
  r.peerItem = Value{*peerItem};
  r.cmpDiff = compared.diff;
  auto json = encodeRecord(r);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json,
            R"({"ts":"2024-05-06T07:08:09.5Z","type":"item_diff","table":"orders","base":"source",)"
            R"("peer":"target","key":{"id":98765432109876543210},)"
            R"("base_item":{"id":98765432109876543210,"n":12345678901234567891},)"
            R"("peer_item":{"id":98765432109876543210,"n":12345678901234567892},)"
            R"("cmp_diff":"n: 1.2345678901234567891e+19 -\u003e 1.2345678901234567892e+19"})");
}

TEST(RecordJson, SettingMembersStandBetweenIndexNameAndMissingIn) {
  auto r = base("item_diff");
  r.indexName = "i";
  r.setting = "pitr";
  r.source = str("ENABLED");
  r.target = Value{false};
  r.missingIn = "target";
  EXPECT_EQ(*encodeRecord(r),
            R"({"ts":"2024-05-06T07:08:09.5Z","type":"item_diff","table":"orders","base":"source",)"
            R"("peer":"target","index_name":"i","setting":"pitr","source":"ENABLED",)"
            R"("target":false,"missing_in":"target"})");
}

TEST(RecordJson, OmissionRules) {
  // An empty key map is left out like an absent one; an unset item is left out, a null map item
  // is written as null; ts is written even when empty.
  DiffRecord r;
  r.key = ValueMap{};
  r.baseItem = Value{};
  EXPECT_EQ(*encodeRecord(r), R"({"ts":"","type":"item_diff","base_item":null})");

  DiffRecord raw = base("item_error");
  raw.key = ValueMap{{"_raw", str("map[id:{S: <x>}]")}};
  raw.peerItem = Value{ValueMap{}};
  EXPECT_EQ(*encodeRecord(raw),
            R"({"ts":"2024-05-06T07:08:09.5Z","type":"item_error","table":"orders",)"
            R"("base":"source","peer":"target","key":{"_raw":"map[id:{S: \u003cx\u003e}]"},)"
            R"("peer_item":{}})");
}

TEST(RecordJson, NonFiniteNumberInAnItemFailsTheRecord) {
  auto r = base("item_diff");
  r.key = key();
  r.baseItem = Value{ValueMap{{"n", num(NAN)}}};
  auto json = encodeRecord(r);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().message, "json: unsupported value: NaN");

  r.baseItem.reset();
  r.key = ValueMap{{"id", num(-INFINITY)}};
  ASSERT_FALSE(encodeRecord(r));
}

TEST(MetaJson, HeaderMembersInOrderWithOmissions) {
  ReportMeta m;
  m.schemaVersion = "1";
  m.startTime = "2024-05-06T07:08:09.25+02:00";
  m.settings = {{"check_mode", std::string("source")},
                {"sample", int64_t{0}},
                {"scan_parallel", int64_t{1}},
                {"check_parallel", int64_t{8}},
                {"qps_full", int64_t{10000}},
                {"qps_full_batch_num", int64_t{128}},
                {"source_table", std::string("orders")},
                {"target_table", std::string("orders_copy")}};
  m.sourceDesc = TableKeys{"orders", {"id", ""}, {}};
  m.targetDesc = TableKeys{"orders_copy", {"id", "day"}, {}};
  EXPECT_EQ(encodeMeta(m),
            R"({"schema_version":"1","start_time":"2024-05-06T07:08:09.25+02:00",)"
            R"("check_mode":"source","sample":0,"scan_parallel":1,"check_parallel":8,)"
            R"("qps_full":10000,"qps_full_batch_num":128,"source_table":"orders",)"
            R"("target_table":"orders_copy","source_desc":{"table_name":"orders",)"
            R"("primary_key":{"partition_key":"id"}},"target_desc":{"table_name":"orders_copy",)"
            R"("primary_key":{"partition_key":"id","sort_key":"day"}}})");

  // A table that could not be described is left out; index lists keep the table's order.
  m.sourceDesc.reset();
  m.targetDesc = TableKeys{"t<", {"p", "s"}, {{"z_idx", {"p", "a"}}, {"a_idx", {"p", ""}}}};
  EXPECT_EQ(encodeMeta(m),
            R"({"schema_version":"1","start_time":"2024-05-06T07:08:09.25+02:00",)"
            R"("check_mode":"source","sample":0,"scan_parallel":1,"check_parallel":8,)"
            R"("qps_full":10000,"qps_full_batch_num":128,"source_table":"orders",)"
            R"("target_table":"orders_copy","target_desc":{"table_name":"t\u003c",)"
            R"("primary_key":{"partition_key":"p","sort_key":"s"},"lsis":[)"
            R"({"name":"z_idx","partition_key":"p","sort_key":"a"},)"
            R"({"name":"a_idx","partition_key":"p"}]}})");

  // Opt-in settings follow the descriptions (config/option_table.h gives only those not at their
  // defaults), lists of texts as arrays.
  m.targetDesc.reset();
  const std::string common =
      R"({"schema_version":"1","start_time":"2024-05-06T07:08:09.25+02:00",)"
      R"("check_mode":"source","sample":0,"scan_parallel":1,"check_parallel":8,)"
      R"("qps_full":10000,"qps_full_batch_num":128,"source_table":"orders",)"
      R"("target_table":"orders_copy")";
  struct Case {
    std::vector<NamedSetting> optional;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {{}, "}"},
      {{{"lookup_batch_size", int64_t{100}}}, R"(,"lookup_batch_size":100})"},
      {{{"index_parallel", true}}, R"(,"index_parallel":true})"},
      {{{"lookup_batch_size", int64_t{2}}, {"index_parallel", true}},
       R"(,"lookup_batch_size":2,"index_parallel":true})"},
      {{{"ignore_attributes", std::vector<std::string>{"a<", "b"}}},
       R"(,"ignore_attributes":["a\u003c","b"]})"},
  };
  for (const auto& c : cases) {
    m.optionalSettings = c.optional;
    EXPECT_EQ(encodeMeta(m), common + c.tail);
  }
}

TEST(ReportTime, FormTrimsTheFractionAndWritesTheOffset) {
  struct Case {
    const char* zone;
    long nanos;
    const char* text;
  };
  // POSIX zone strings give the offset west of UTC, hence the inverted signs.
  const Case cases[] = {
      {"UTC0", 0, "2024-05-06T05:08:09Z"},
      {"UTC0", 250000000, "2024-05-06T05:08:09.25Z"},
      {"UTC0", 1, "2024-05-06T05:08:09.000000001Z"},
      {"UTC0", 123456789, "2024-05-06T05:08:09.123456789Z"},
      {"XYZ-02:00", 250000000, "2024-05-06T07:08:09.25+02:00"},
      {"XYZ+05:30", 100000, "2024-05-05T23:38:09.0001-05:30"},
  };
  for (const auto& c : cases) {
    test::ZoneGuard zone(c.zone);
    EXPECT_EQ(formatReportTime(1714972089, c.nanos), c.text) << c.zone;
  }
}

TEST(ReportTime, NowIsTheCurrentLocalTime) {
  test::ZoneGuard zone("UTC0");
  std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)");
  std::string now = reportNow();
  EXPECT_TRUE(std::regex_match(now, utc)) << now;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char year[8];
  std::strftime(year, sizeof year, "%Y", &tm);
  EXPECT_EQ(now.substr(0, 4), year);

  test::ZoneGuard plusTwoZone("XYZ-02:00");
  std::regex plusTwo(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?\+02:00)");
  now = reportNow();
  EXPECT_TRUE(std::regex_match(now, plusTwo)) << now;
}

TEST(ReportPath, JoinedAndCleanedLexically) {
  struct Case {
    const char* dir;
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"out", "report.json", "out/report.json"}, {"dir/./a//b/../c", "r.json", "dir/a/c/r.json"},
      {"dir/", "./r.json", "dir/r.json"},        {"/tmp//x/", "../r.json", "/tmp/r.json"},
      {"/", "../../r.json", "/r.json"},          {"a", "../../r.json", "../r.json"},
      {"./out", "sub/r.json", "out/sub/r.json"}, {"a", "..", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinClean(c.dir, c.name), c.path) << c.dir << " + " << c.name;
  }
}

}  // namespace
