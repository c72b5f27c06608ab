// Findings read again after the delay: what vanished is counted as settled and written nowhere,
// what stays is written with the items as read again, and the queue's byte bound slows the
// settling threads down without losing anything.

#include "check/recheck.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <regex>

#include "console/console_lines.h"
#include "report/report_writer.h"
#include "support/fake_clock.h"
#include "support/fake_dynamo.h"
#include "support/test_support.h"
#include "value/decode.h"

namespace {

using namespace quorlet;
using namespace std::chrono_literals;
using test::FakeDynamo;
using test::FakeTable;
using test::S;

AttributeMap itemOf(const std::string& id, const std::string& v) {
  return {{"id", S(id)}, {"v", S(v)}};
}

FakeTable tableOf(std::vector<AttributeMap> items) {
  return {{{"id", "HASH"}}, {}, std::nullopt, std::move(items)};
}

ScannedItem scannedOf(const AttributeMap& item) {
  return {{{"id", item.front().second}}, *decodeAttributeMap(item), 0};
}

class RecheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = test::captureLog(logging::Level::Error);
    auto opened = ReportWriter::open(dir_ / "out", "report.json", {});
    ASSERT_TRUE(opened);
    report_ = std::move(*opened);
    comparison_.emplace(roles_, *report_, events_, FindingKinds::forTable());
  }

  std::unique_ptr<Recheck> recheck(std::size_t budget = 1 << 20) {
    return std::make_unique<Recheck>(
        *comparison_, RecheckSides{base_, baseTable_, peer_, peerTable_, {}}, clock_, 5s, budget);
  }

  // The records written, one line each.
  std::vector<std::string> records() {
    report_->close();
    std::string text = test::readFile(dir_ / "out/report.json");
    static const std::regex ts(R"("ts":"[^"]*",)");
    std::vector<std::string> lines;
    std::size_t at = text.find('\n') + 1;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      if (!line.empty() && line != "]}") {
        if (line.back() == ',') line.pop_back();
        lines.push_back(std::regex_replace(line, ts, ""));
      }
      at = end + 1;
    }
    return lines;
  }

  test::TempDir dir_;
  std::shared_ptr<test::CaptureWriter> log_;
  const std::string baseTable_ = "src";
  const std::string peerTable_ = "dst";
  const Roles roles_{Side::Source, "source", "target", "src", "dst"};
  ConsoleLines events_{"checker"};
  std::unique_ptr<ReportWriter> report_;
  std::optional<PeerComparison> comparison_;
  test::FakeClock clock_;
  FakeDynamo base_;
  FakeDynamo peer_;
};

// The scanned item holds v=1 and the first lookup answered v=2 (a difference); the tables then
// hold what each case says when the finding is read again.
TEST_F(RecheckTest, EachFindingIsJudgedAgainOnWhatTheTablesHoldWhenDue) {
  struct Case {
    const char* what;
    std::vector<AttributeMap> base;
    std::vector<AttributeMap> peer;
    bool peerFails;
    // What the rechecks came to: diff, missing, error, then settled.
    std::array<int64_t, 4> counts;
    std::vector<std::string> records;
  };
  const std::string key = R"("table":"src","base":"source","peer":"target","key":{"id":"a"})";
  const Case cases[] = {
      {"replicated meanwhile", {itemOf("a", "1")}, {itemOf("a", "1")}, false, {0, 0, 0, 1}, {}},
      {"gone from the scanned table", {}, {itemOf("a", "2")}, false, {0, 0, 0, 1}, {}},
      {"still different, as read again",
       {itemOf("a", "1")},
       {itemOf("a", "3")},
       false,
       {1, 0, 0, 0},
       {R"({"type":"item_diff",)" + key +
        R"(,"base_item":{"id":"a","v":"1"},"peer_item":{"id":"a","v":"3"},"cmp_diff":"v: \"1\" -\u003e \"3\""})"}},
      {"deleted from the peer meanwhile",
       {itemOf("a", "4")},
       {},
       false,
       {0, 1, 0, 0},
       {R"({"type":"item_missing_in_peer",)" + key.substr(0, key.find(",\"key\"")) +
        R"(,"missing_in":"target","key":{"id":"a"},"base_item":{"id":"a","v":"4"},"missing":"peer dynamodb item not found"})"}},
      {"peer read fails",
       {itemOf("a", "1")},
       {itemOf("a", "1")},
       true,
       {0, 0, 1, 0},
       {R"({"type":"item_error",)" + key +
        R"(,"base_item":{"id":"a","v":"1"},"peer_item":null,"error":"peer dynamodb query failed[ProvisionedThroughputExceededException: Rate exceeded\n\tstatus code: 400, request id: fake-2]"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    base_.tables[baseTable_] = tableOf(c.base);
    peer_.tables[peerTable_] = tableOf(c.peer);
    peer_.failGetForPk.clear();
    if (c.peerFails) peer_.failGetForPk.insert("a");
    auto check = recheck();
    ScannedItem item = scannedOf(itemOf("a", "1"));
    const AttributeMap answered = itemOf("a", "2");
    EXPECT_EQ(check->settle(item, PeerAnswer::found(answered)), Outcome::Deferred);
    const TableSummary counts = check->finish();
    EXPECT_EQ(counts.diff, c.counts[0]);
    EXPECT_EQ(counts.missing, c.counts[1]);
    EXPECT_EQ(counts.error, c.counts[2]);
    EXPECT_EQ(counts.settled, c.counts[3]);
    EXPECT_EQ(records(), c.records);
  }
}

TEST_F(RecheckTest, WaitsForTheDelayOnTheClockAndSettlesOthersAtOnce) {
  base_.tables[baseTable_] = tableOf({itemOf("a", "1"), itemOf("b", "1")});
  peer_.tables[peerTable_] = tableOf({itemOf("a", "1"), itemOf("b", "1")});
  auto check = recheck();
  ScannedItem equal = scannedOf(itemOf("a", "1"));
  const AttributeMap same = itemOf("a", "1");
  EXPECT_EQ(check->settle(equal, PeerAnswer::found(same)), Outcome::Equal);
  ScannedItem missing = scannedOf(itemOf("b", "1"));
  EXPECT_EQ(check->settle(missing, PeerAnswer::missing()), Outcome::Deferred);
  const std::string error = "boom";
  ScannedItem failed = scannedOf(itemOf("c", "1"));
  EXPECT_EQ(check->settle(failed, PeerAnswer::failed(error)), Outcome::Error);
  const TableSummary counts = check->finish();
  EXPECT_EQ(counts.settled, 1);
  EXPECT_EQ(counts.missing, 0);
  // one sleep, of the whole delay, for the one finding; only its key was read again
  EXPECT_EQ(clock_.sleeps(), std::vector<Clock::Duration>{std::chrono::seconds(5)});
  EXPECT_EQ(base_.gets().size(), 1u);
  EXPECT_EQ(peer_.gets().size(), 1u);
  const auto written = records();
  ASSERT_EQ(written.size(), 1u);  // the failed lookup, written at once
  EXPECT_NE(written[0].find("\"type\":\"item_error\""), std::string::npos);
}

// A budget smaller than one key admits one finding at a time: settling waits for the recheck,
// and every finding is still read again.
TEST_F(RecheckTest, AFullQueueSlowsSettlingDownAndLosesNothing) {
  std::vector<AttributeMap> base;
  std::vector<AttributeMap> peer;
  for (int i = 0; i < 200; ++i) {
    base.push_back(itemOf("k" + std::to_string(i), "1"));
    if (i % 2 == 0) peer.push_back(itemOf("k" + std::to_string(i), "1"));
  }
  base_.tables[baseTable_] = tableOf(base);
  peer_.tables[peerTable_] = tableOf(peer);
  auto check = recheck(1);
  std::vector<std::thread> settlers;
  for (int t = 0; t < 4; ++t) {
    settlers.emplace_back([&, t] {
      for (int i = t; i < 200; i += 4) {
        ScannedItem item = scannedOf(base[i]);
        EXPECT_EQ(check->settle(item, PeerAnswer::missing()), Outcome::Deferred);
      }
    });
  }
  for (auto& settler : settlers) settler.join();
  const TableSummary counts = check->finish();
  EXPECT_EQ(counts.settled, 100);
  EXPECT_EQ(counts.missing, 100);
  EXPECT_EQ(records().size(), 100u);
}

TEST_F(RecheckTest, AbandonDropsWhatIsQueued) {
  base_.tables[baseTable_] = tableOf({itemOf("a", "1")});
  peer_.tables[peerTable_] = tableOf({});
  auto check = recheck();
  check->abandon();
  ScannedItem item = scannedOf(itemOf("a", "1"));
  EXPECT_EQ(check->settle(item, PeerAnswer::missing()), Outcome::Deferred);
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(base_.gets().empty());
}

}  // namespace
