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

// A run that scans the peer beside the base keeps both scans' marks and both sides' counts.
Checkpoint scanning() {
  Checkpoint c = sample();
  c.pass = 0;
  c.tableCounts.reset();
  c.segments = {{0, true, std::nullopt, ScanMark{false, key("p1")}},
                {2, false, key("b2"), ScanMark{true, std::nullopt}}};
  c.counts = {10, 1, 2, 3, std::nullopt, 8, 2};
  c.peerCounts = TableSummary{9, 0, 1, 0, std::nullopt, 8, 1};
  c.reverseCounts = TableSummary{5, 0, 0, 0, std::nullopt, 5, 0};
  return c;
}

TEST(CheckpointCodec, BothScansOfASegment) {
  auto parsed = parseCheckpoint(encodeCheckpoint(scanning()));
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, scanning());
  EXPECT_EQ(
      encodeCheckpoint(scanning()),
      R"({"version":1,"settings":{"check_mode":"source","source_table":"orders \"eu\""},)"
      R"("indexes":["byDay","byRegion"],"pass":0,"segments":[{"segment":0,"done":true,)"
      R"("peer_done":false,"peer_start_key":{"id":{"S":"p1"}}},{"segment":2,"done":false,)"
      R"("start_key":{"id":{"S":"b2"}},"peer_done":true}],)"
      R"("counts":{"compared":10,"diff":1,"missing":2,"error":3,"scan_matched":8,"looked_up":2},)"
      R"("peer_counts":{"compared":9,"diff":0,"missing":1,"error":0,"scan_matched":8,)"
      R"("looked_up":1},"reverse_counts":{"compared":5,"diff":0,"missing":0,"error":0,)"
      R"("scan_matched":5,"looked_up":0},)"
      R"("report_length":12345,"report_records":20,"findings":18,"repair_length":77})"
      "\n");
  const std::string good = encodeCheckpoint(scanning());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::pair<std::string, std::string> refused[] = {
      {replaced(R"("peer_done":false)", R"("peer_done":0)"),
       "segments: member peer_done not true/false"},
      {replaced(R"("peer_done":false,)", ""), "segments: member peer_start_key without peer_done"},
      {replaced(R"({"id":{"S":"p1"}})", "{}"), "segments: peer_start_key is not a key"},
      {replaced(R"("looked_up":2)", R"("looked_up":-2)"),
       "counts: member looked_up is not a count"},
      {replaced(R"(,"scan_matched":8,"looked_up":2)", R"(,"scan_matched":8)"),
       "counts: member looked_up missing"},
      {replaced(R"("peer_counts":{"compared":9,)", R"("peer_counts":{)"),
       "peer_counts: member compared missing"},
  };
  for (const auto& [text, error] : refused) {
    auto parsed = parseCheckpoint(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message, error) << text;
  }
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
