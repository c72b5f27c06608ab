// The checkpoint file's form: what it writes reads back the same, and anything it did not write is
// refused with a reason.

#include "report/checkpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using namespace quorlet;

AttributeMap key(const std::string& id) {
  AttributeValue value;
  value.emplaceS() = id;
  return {{"id", value}};
}

Checkpoint sample() {
  Checkpoint c;
  c.settings = {{"check_mode", "source"}, {"source_table", "orders \"eu\""}};
  c.indexes = {"byDay", "byRegion"};
  c.pass = 1;
  c.segments = {{0, true, std::nullopt}, {2, false, key("k\n17")}, {4, false, std::nullopt}};
  c.counts = {10, 1, 2, 3};
  c.tableCounts = TableSummary{100, 4, 5, 6};
  c.reportLength = 12345;
  c.reportRecords = 20;
  c.findings = 18;
  c.repairLength = 77;
  return c;
}

TEST(CheckpointCodec, ReadsBackWhatItWrites) {
  Checkpoint fresh;
  fresh.settings = {{"a", ""}};
  for (const Checkpoint& c : {sample(), fresh}) {
    auto parsed = parseCheckpoint(encodeCheckpoint(c));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, c);
  }
  EXPECT_EQ(
      encodeCheckpoint(sample()),
      R"({"version":1,"settings":{"check_mode":"source","source_table":"orders \"eu\""},)"
      R"("indexes":["byDay","byRegion"],"pass":1,"segments":[{"segment":0,"done":true},)"
      R"({"segment":2,"done":false,"start_key":{"id":{"S":"k\n17"}}},{"segment":4,"done":false}],)"
      R"("counts":{"compared":10,"diff":1,"missing":2,"error":3},)"
      R"("table_counts":{"compared":100,"diff":4,"missing":5,"error":6},)"
      R"("report_length":12345,"report_records":20,"findings":18,"repair_length":77})"
      "\n");
}

TEST(CheckpointCodec, RefusesWhatItDidNotWrite) {
  const std::string good = encodeCheckpoint(sample());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "not valid JSON (Empty: no JSON found)"},
      {good.substr(0, good.size() / 2), ""},
      {"[]", "not a JSON object"},
      {replaced(R"("version":1)", R"("version":2)"), "version 2 unknown"},
      {replaced(R"("pass":1)", R"("pass":-1)"), "member pass is not a count"},
      {replaced(R"("pass":1,)", ""), "member pass missing"},
      {replaced(R"("done":true)", R"("done":1)"),
       "segments: member done missing or not true/false"},
      {replaced(R"({"id":{"S":"k\n17"}})", R"({"id":{"Q":"x"}})"),
       "segments: start_key is not a key"},
      {replaced(R"({"id":{"S":"k\n17"}})", R"({"id":{"N":7}})"), ""},
      {replaced(R"({"id":{"S":"k\n17"}})", "{}"), "segments: start_key is not a key"},
      {replaced(R"("findings":18)", R"("findings":21)"), "more findings than records"},
      {replaced(R"("diff":1,)", ""), "counts: member diff missing"},
      {replaced(R"(["byDay","byRegion"])", "[1]"), "member indexes holds a non-text"},
      {replaced(R"("check_mode":"source")", R"("check_mode":7)"),
       "setting check_mode is not a text"},
  };
  for (const auto& c : cases) {
    auto parsed = parseCheckpoint(c.text);
    ASSERT_FALSE(parsed) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(parsed.error().message, c.error) << c.text;
    }
  }
}

TEST(CheckpointSettings, FirstDifferenceIsNamed) {
  const std::map<std::string, std::string> recorded{{"a", "1"}, {"b", "2"}};
  EXPECT_EQ(settingsMismatch(recorded, recorded), "");
  EXPECT_EQ(settingsMismatch(recorded, {{"a", "1"}, {"b", "3"}}), "b was 2, is 3");
  EXPECT_EQ(settingsMismatch(recorded, {{"a", "1"}, {"b", "2"}, {"c", "x"}}),
            "c was not set, is x");
  EXPECT_EQ(settingsMismatch(recorded, {{"a", "1"}}), "b was 2, is not set");
}

}  // namespace
