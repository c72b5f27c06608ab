// The data check of one pair of tables through the table's pipeline and each index's: what is
// recorded for each kind of finding, which requests go out, and the console lines a user reads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "check/page_ledger.h"
#include "config/option_table.h"
#include "engine_fixture.h"
#include "report/checkpoint.h"
#include "support/fake_clock.h"
#include "support/fake_dynamo.h"
#include "value/decode.h"

namespace {

using namespace quorlet;
using logging::Level;
using test::FakeDynamo;
using test::FakeIndex;
using test::FakeTable;
using test::N;
using test::S;

constexpr int kItems = 300;
const std::string kLabel = "documentChecker[0] with baseTable[src] peerTable[dst]";

std::string pkOf(int i) {
  return fmt::format("item-{:03}", i);
}

AttributeMap makeItem(int i) {
  AttributeValue tags;
  tags.emplaceSS() = std::vector<std::string>{"a", "b", "c"};
  AttributeMap item = {{"pk", S(pkOf(i))},
                       {"sk", N(std::to_string(i % 7))},
                       {"val", N(std::to_string(i * 10))},
                       {"tags", tags}};
  if (i % 3 == 0) item.emplace_back("color", S(i % 2 ? "red" : "blue"));
  return item;
}

void setAttr(AttributeMap& item, const std::string& name, AttributeValue value) {
  for (auto& [n, v] : item) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  item.emplace_back(name, std::move(value));
}

FakeTable tableWith(std::vector<AttributeMap> items, std::vector<FakeIndex> indexes = {}) {
  return FakeTable{{{"pk", "HASH"}, {"sk", "RANGE"}},
                   std::move(indexes),
                   static_cast<int64_t>(items.size()),
                   std::move(items)};
}

std::string pkText(simdjson::dom::object record) {
  return std::string(std::string_view(record["key"]["pk"]));
}

// The text the decoder gives for item-040's peer copy, whose "val" cannot be read.
std::string undecodableText() {
  AttributeMap undecodable = makeItem(40);
  setAttr(undecodable, "val", N("not-a-number"));
  auto decoded = decodeAttributeMap(undecodable);
  EXPECT_FALSE(decoded.has_value());
  return decoded ? "" : decoded.error().message;
}

const std::string kQueryError =
    "ProvisionedThroughputExceededException: Rate exceeded\n\tstatus code: 400, request id: "
    "fake-2";

// A base table of 300 items and a peer that differs in a few scripted ways:
// item-010 has another value, item-020 is absent, looking up item-030 fails, item-040 holds a
// number that cannot be decoded, item-050 lacks its sort key on the base side, and every peer
// item lists its string set in another order (which is no difference).
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override { prepare(); }

  void prepare() {
    options_ = test::engineSettings(dir_ / "out");
    source_ = std::make_unique<FakeDynamo>();
    target_ = std::make_unique<FakeDynamo>();
    std::vector<AttributeMap> base, peer;
    for (int i = 0; i < kItems; ++i) {
      AttributeMap item = makeItem(i);
      AttributeMap copy = item;
      AttributeValue reordered;
      reordered.emplaceSS() = std::vector<std::string>{"c", "a", "b"};
      setAttr(copy, "tags", reordered);
      if (i == 10) setAttr(copy, "val", N("-1"));
      if (i == 40) setAttr(copy, "val", N("not-a-number"));
      if (i == 50) std::erase_if(item, [](const auto& e) { return e.first == "sk"; });
      base.push_back(std::move(item));
      if (i != 20) peer.push_back(std::move(copy));
    }
    source_->tables["src"] = tableWith(std::move(base), indexes_);
    target_->tables["dst"] = tableWith(std::move(peer), indexes_);
    target_->failGetForPk = {pkOf(30)};
    log_ = test::captureLog();
  }

  TableSummary run() {
    auto report = test::openReport(options_);
    auto counts = test::runEngine(options_, *source_, *target_, *report, clock_);
    EXPECT_TRUE(counts) << (counts ? "" : counts.error().message);
    report->close();
    return counts.value_or(TableSummary{});
  }

  std::string reportPath() const { return options_.diffOutputFile + "/diff.json"; }

  test::TempDir dir_;
  Settings options_;
  test::FakeClock clock_;
  std::vector<FakeIndex> indexes_;
  std::unique_ptr<FakeDynamo> source_;
  std::unique_ptr<FakeDynamo> target_;
  std::shared_ptr<test::CaptureWriter> log_;
};

// The records of the last run, one per line, in sorted order, without their time stamps.
std::vector<std::string> sortedRecords(const std::string& reportPath) {
  std::vector<std::string> lines;
  std::istringstream records(test::recordsWithoutTs(test::readFile(reportPath)));
  for (std::string line; std::getline(records, line);) {
    if (line == "]}") continue;
    if (!line.empty() && line.back() == ',') line.pop_back();
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A way of looking items up, and how the peer answers.
struct LookupMode {
  std::string name;
  int64_t checkParallel;
  int64_t batch;
  bool indexParallel = false;
  bool later = false;  // answers come from the peer's own thread, a round of check_parallel
  test::LaterAnswers::Order order = test::LaterAnswers::Order::AsSent;
};

const std::vector<LookupMode> kLookupModes = {
    {"batches of 100", 3, 100},
    {"batches of 7 answered later, shuffled", 4, 7, false, true,
     test::LaterAnswers::Order::Shuffled},
    {"GetItem answered later, reversed, 64 at once", 64, 1, false, true,
     test::LaterAnswers::Order::Reversed},
    {"indexes as wide as the table", 3, 1, true, true, test::LaterAnswers::Order::Reversed},
    {"indexes as wide as the table, batches of 10", 5, 10, true, false},
};

TEST_F(PipelineTest, TableCountsEveryLookupAndAsksForEveryItemOnce) {
  TableSummary counts = run();
  EXPECT_EQ(counts.compared, kItems - 1);  // item-050 is dropped
  EXPECT_EQ(counts.diff, 1);
  EXPECT_EQ(counts.missing, 1);
  EXPECT_EQ(counts.error, 2);

  // Every key was looked up exactly once, in the peer table, with the key attributes only.
  auto gets = target_->gets();
  EXPECT_TRUE(source_->gets().empty());
  ASSERT_EQ(gets.size(), static_cast<std::size_t>(kItems - 1));
  std::set<std::string> looked;
  for (const auto& key : gets) {
    ASSERT_EQ(key.size(), 2u);
    EXPECT_EQ(key[0].first, "pk");
    EXPECT_EQ(key[1].first, "sk");
    looked.insert(*key[0].second.s());
  }
  EXPECT_EQ(looked.size(), gets.size());
  EXPECT_FALSE(looked.count(pkOf(50)));

  // Four segments of four, each page asking for the batch size.
  std::set<int64_t> segments;
  for (const auto& scan : source_->scans()) {
    EXPECT_EQ(scan.tableName, "src");
    EXPECT_EQ(scan.totalSegments, 4);
    EXPECT_EQ(scan.limit, 16);
    EXPECT_FALSE(scan.indexName.has_value());
    segments.insert(scan.segment.value_or(-1));
  }
  EXPECT_EQ(segments, (std::set<int64_t>{0, 1, 2, 3}));
}

TEST_F(PipelineTest, TableRecordsOneFindingPerScriptedItemAndEndsWithItsSummary) {
  run();
  test::ReportRecords report(reportPath());
  ASSERT_EQ(report.records.size(), 5u);
  for (auto r : report.records) {
    EXPECT_EQ(std::string_view(r["table"]), "src");
    EXPECT_EQ(std::string_view(r["base"]), "source");
    EXPECT_EQ(std::string_view(r["peer"]), "target");
    EXPECT_EQ(r["index_name"].error(), simdjson::NO_SUCH_FIELD);
  }

  enum class PeerItem { Absent, Null, Present };
  struct Case {
    int item;
    std::string type;
    PeerItem peerItem;
    std::string error;    // exact, when expected
    std::string missing;  // exact, when expected
  };
  const std::vector<Case> cases = {
      {10, "item_diff", PeerItem::Present, "", ""},
      {20, "item_missing_in_peer", PeerItem::Absent, "", "peer dynamodb item not found"},
      {30, "item_error", PeerItem::Null, "peer dynamodb query failed[" + kQueryError + "]", ""},
      {40, "item_error", PeerItem::Absent, undecodableText(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(pkOf(c.item));
    std::vector<simdjson::dom::object> found;
    for (auto r : report.ofType(c.type)) {
      if (pkText(r) == pkOf(c.item)) found.push_back(r);
    }
    ASSERT_EQ(found.size(), 1u);
    auto r = found[0];
    EXPECT_EQ(double(r["key"]["sk"]), c.item % 7);
    EXPECT_EQ(double(r["base_item"]["val"]), c.item * 10.0);
    switch (c.peerItem) {
      case PeerItem::Absent:
        EXPECT_EQ(r["peer_item"].error(), simdjson::NO_SUCH_FIELD);
        break;
      case PeerItem::Null:
        EXPECT_TRUE(r["peer_item"].is_null());
        break;
      case PeerItem::Present:
        EXPECT_EQ(double(r["peer_item"]["val"]), -1.0);
        EXPECT_FALSE(std::string_view(r["cmp_diff"]).empty());
        break;
    }
    if (!c.error.empty()) {
      EXPECT_EQ(std::string_view(r["error"]), c.error);
    }
    if (!c.missing.empty()) {
      EXPECT_EQ(std::string_view(r["missing"]), c.missing);
      EXPECT_EQ(std::string_view(r["missing_in"]), "target");
    }
  }

  auto summary = report.ofType("table_summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(int64_t(summary[0]["summary"]["compared"]), kItems - 1);
  EXPECT_EQ(int64_t(summary[0]["summary"]["diff"]), 1);
  EXPECT_EQ(int64_t(summary[0]["summary"]["missing"]), 1);
  EXPECT_EQ(int64_t(summary[0]["summary"]["error"]), 2);
  EXPECT_EQ(std::string_view(report.records.back()["type"]), "table_summary");
}

TEST_F(PipelineTest, ErrorAndProgressLinesOfTheTableCheck) {
  run();
  std::string joined = undecodableText();
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  auto errorLines = log_->messages(Level::Error);
  std::sort(errorLines.begin(), errorLines.end());
  EXPECT_EQ(errorLines, (std::vector<std::string>{
                            kLabel + " base item missing sort key field[sk]",
                            kLabel + " peer dynamodb query failed[" + kQueryError + "]",
                            kLabel + " unmarshal peer dynamodb result failed[" + joined + "]",
                        }));

  auto info = log_->messages(Level::Info);
  for (const std::string& line : {
           std::string("Checking details (scan=4, check=3)"),
           kLabel + " runBaseMode with scanParallel=4, checkParallel=3",
           kLabel + " all fetcher segments done, fetcherChan closed",
           kLabel + " all parser workers done, parserChan closed",
           kLabel + " no indexes to check",
       }) {
    EXPECT_EQ(std::count(info.begin(), info.end(), line), 1) << line;
  }
}

// Batched lookups, answers that come later and in another order, many lookups at once: the same
// records and counts as one GetItem at a time, and as many requests out as check_parallel allows.
TEST_F(PipelineTest, EveryWayOfLookingUpRecordsTheSame) {
  const TableSummary reference = run();
  const std::vector<std::string> records = sortedRecords(reportPath());
  ASSERT_EQ(records.size(), 5u);
  for (const auto& mode : kLookupModes) {
    SCOPED_TRACE(mode.name);
    prepare();
    options_.checkParallel = mode.checkParallel;
    options_.lookupBatchSize = mode.batch;
    options_.indexParallel = mode.indexParallel;
    if (mode.later) {
      target_->answerLater({static_cast<std::size_t>(mode.checkParallel), mode.order, {}});
    }
    TableSummary counts = run();
    EXPECT_EQ(counts.compared, reference.compared);
    EXPECT_EQ(counts.diff, reference.diff);
    EXPECT_EQ(counts.missing, reference.missing);
    EXPECT_EQ(counts.error, reference.error);
    EXPECT_EQ(sortedRecords(reportPath()), records);
    if (mode.later) {
      EXPECT_EQ(target_->mostOutstanding(), static_cast<std::size_t>(mode.checkParallel));
    }
    std::size_t keys = 0;
    for (std::size_t size : target_->batchSizes()) {
      EXPECT_LE(size, static_cast<std::size_t>(mode.batch));
      keys += size;
    }
    EXPECT_EQ(keys, mode.batch == 1 ? 0u : static_cast<std::size_t>(kItems - 1));
  }
}

TEST_F(PipelineTest, SamplingChecksFewerItemsAndTheSameOnesInEveryRun) {
  auto sampled = [&] {
    options_.sample = 60;
    options_.scanParallel = 1;
    options_.checkParallel = 2;
    TableSummary counts = run();
    std::vector<std::string> keys;
    for (const auto& key : target_->gets()) keys.push_back(*key[0].second.s());
    std::sort(keys.begin(), keys.end());
    return std::make_pair(counts.compared, keys);
  };
  auto [firstCompared, firstKeys] = sampled();
  EXPECT_GT(firstCompared, 20);
  EXPECT_LT(firstCompared, 120);

  prepare();
  auto [secondCompared, secondKeys] = sampled();
  EXPECT_EQ(secondCompared, firstCompared);
  EXPECT_EQ(secondKeys, firstKeys);
}

// A sample of tables whose descriptions count no item (fresh tables: the service refreshes the
// counts only every few hours) cannot be drawn: every item is checked, and a WARNING says so.
TEST_F(PipelineTest, SampleOfTablesThatCountNothingChecksEveryItemAndSaysSo) {
  struct Case {
    std::optional<int64_t> base, peer;
  };
  for (const Case& c : {Case{0, 0}, Case{std::nullopt, std::nullopt}, Case{0, std::nullopt}}) {
    prepare();
    options_.sample = 60;
    source_->tables["src"].itemCount = c.base;
    target_->tables["dst"].itemCount = c.peer;
    TableSummary counts = run();
    EXPECT_EQ(counts.compared, kItems - 1);  // item-050 lacks its sort key
    EXPECT_EQ(log_->messages(Level::Warning),
              std::vector<std::string>{
                  "sample[60] not applied: neither table's description counts any item (DynamoDB "
                  "refreshes the counts only every six hours or so), so every item is checked"});
  }
}

TEST_F(PipelineTest, TargetModeScansTheTargetAndLooksUpInTheSource) {
  options_.checkMode = CheckMode::Target;
  // An item only the target holds is missing in the source.
  auto& scanned = target_->tables["dst"].items;
  scanned.push_back(makeItem(1000));
  for (auto& item : scanned) {
    if (*findAttribute(item, "pk")->s() == pkOf(40)) setAttr(item, "val", N("400"));
  }
  TableSummary counts = run();
  EXPECT_TRUE(source_->scans().empty());
  EXPECT_TRUE(target_->gets().empty());
  EXPECT_FALSE(target_->scans().empty());
  EXPECT_EQ(source_->gets().size(), static_cast<std::size_t>(kItems));
  EXPECT_EQ(counts.compared, kItems);
  EXPECT_EQ(counts.missing, 2);  // item-1000, and item-050 whose source copy lacks its sort key

  test::ReportRecords report(reportPath());
  auto missing = report.ofType("item_missing_in_peer");
  std::erase_if(missing, [](auto r) { return pkText(r) != pkOf(1000); });
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(std::string_view(missing[0]["table"]), "dst");
  EXPECT_EQ(std::string_view(missing[0]["base"]), "target");
  EXPECT_EQ(std::string_view(missing[0]["peer"]), "source");
  EXPECT_EQ(std::string_view(missing[0]["missing_in"]), "source");
  auto info = log_->messages(Level::Info);
  EXPECT_EQ(std::count(info.begin(), info.end(),
                       "documentChecker[0] with baseTable[dst] peerTable[src] no indexes to check"),
            1);
}

TEST_F(PipelineTest, ItemCountsThatDifferOnlyWarn) {
  struct Case {
    std::optional<int64_t> base, peer;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {100, std::nullopt, {}},
      {100, 120, {"table[src] base count[100] != peer count[120]"}},
      {7, 7, {}},
  };
  for (const auto& c : cases) {
    source_->tables["src"].itemCount = c.base;
    target_->tables["dst"].itemCount = c.peer;
    auto log = test::captureLog();
    auto report = test::openReport(options_);
    ASSERT_TRUE(test::runEngine(options_, *source_, *target_, *report, clock_).has_value());
    EXPECT_EQ(log->messages(Level::Warning), c.warnings);
  }
}

TEST_F(PipelineTest, OutlineFailureIsRecordedAndReturned) {
  // The same key schema on both sides, so that the schemas agree, but one no item can be looked
  // up by.
  source_->tables["src"].keySchema = {{"pk", "HASH"}, {"pk2", "HASH"}};
  target_->tables["dst"].keySchema = {{"pk", "HASH"}, {"pk2", "HASH"}};
  {
    auto report = test::openReport(options_);
    auto ran = test::runEngine(options_, *source_, *target_, *report, clock_);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, kLabel +
                                       " check outline failed[parse primary and sort key "
                                       "failed[duplicate primary key type[pk2]]]");
  }
  EXPECT_EQ(test::recordsWithoutTs(test::readFile(reportPath())),
            "{\"type\":\"table_outline_error\",\"table\":\"src\",\"base\":\"source\",\"peer\":"
            "\"target\",\"error\":\"parse primary and sort key failed[duplicate primary key "
            "type[pk2]]\"}");
  EXPECT_TRUE(source_->scans().empty());
}

class IndexPipelineTest : public PipelineTest {
 protected:
  void SetUp() override {
    // byVal carries every attribute; byColor only the keys, as a KEYS_ONLY projection does.
    indexes_ = {FakeIndex{"byVal", "val", {}, false}, FakeIndex{"byColor", "color", {}, true}};
    PipelineTest::SetUp();
  }
};

TEST_F(IndexPipelineTest, ChecksEachIndexInOrderWithItsOwnCounts) {
  TableSummary counts = run();
  // The index findings never reach the checker's counts.
  EXPECT_EQ(counts.compared, kItems - 1);
  EXPECT_EQ(counts.diff, 1);
  EXPECT_EQ(counts.missing, 1);
  EXPECT_EQ(counts.error, 2);

  auto indexScans = source_->scans();
  std::erase_if(indexScans, [](const ScanRequest& s) { return !s.indexName; });
  ASSERT_FALSE(indexScans.empty());
  for (const auto& scan : indexScans) {
    EXPECT_FALSE(scan.segment.has_value());
    EXPECT_FALSE(scan.totalSegments.has_value());
    EXPECT_EQ(scan.tableName, "src");
    EXPECT_EQ(scan.limit, 16);
  }
  EXPECT_EQ(*indexScans.front().indexName, "byVal");
  EXPECT_EQ(*indexScans.back().indexName, "byColor");

  test::ReportRecords report(reportPath());
  auto summaries = report.ofType("index_summary");
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(std::string_view(summaries[0]["index_name"]), "byVal");
  EXPECT_EQ(std::string_view(summaries[1]["index_name"]), "byColor");
  // byVal: the same findings as the base scan.
  EXPECT_EQ(int64_t(summaries[0]["summary"]["compared"]), kItems - 1);
  EXPECT_EQ(int64_t(summaries[0]["summary"]["diff"]), 1);
  EXPECT_EQ(int64_t(summaries[0]["summary"]["missing"]), 1);
  EXPECT_EQ(int64_t(summaries[0]["summary"]["error"]), 2);
  // byColor: every third item; the projection leaves out attributes, so every item found
  // differs (item-030 fails its lookup, item-000 to item-297 but 030 differ).
  const int64_t colored = kItems / 3;
  EXPECT_EQ(int64_t(summaries[1]["summary"]["compared"]), colored);
  EXPECT_EQ(int64_t(summaries[1]["summary"]["error"]), 1);
  EXPECT_EQ(int64_t(summaries[1]["summary"]["missing"]), 0);
  EXPECT_EQ(int64_t(summaries[1]["summary"]["diff"]), colored - 1);

  auto indexErrors = report.ofType("index_item_error");
  ASSERT_EQ(indexErrors.size(), 3u);
  for (auto r : indexErrors) {
    const std::string_view error = r["error"];
    if (pkText(r) == pkOf(30)) {
      EXPECT_TRUE(r["peer_item"].is_null());
      EXPECT_EQ(error.rfind("index[", 0), 0u);
      EXPECT_TRUE(error.starts_with("index[byVal] peer dynamodb query failed[") ||
                  error.starts_with("index[byColor] peer dynamodb query failed["));
    } else {
      EXPECT_EQ(pkText(r), pkOf(40));
      EXPECT_EQ(r["peer_item"].error(), simdjson::NO_SUCH_FIELD);
      EXPECT_TRUE(error.starts_with("index[byVal] unmarshal failed: "));
    }
  }
  auto indexMissing = report.ofType("index_item_missing_in_peer");
  ASSERT_EQ(indexMissing.size(), 1u);
  EXPECT_EQ(std::string_view(indexMissing[0]["missing"]),
            "index[byVal] peer dynamodb item not found");
  EXPECT_EQ(std::string_view(indexMissing[0]["missing_in"]), "target");
  auto indexDiffs = report.ofType("index_item_diff");
  ASSERT_EQ(indexDiffs.size(), static_cast<std::size_t>(colored));  // 1 from byVal
  for (auto r : indexDiffs) {
    if (std::string_view(r["index_name"]) == "byColor") {
      EXPECT_EQ(r["base_item"]["val"].error(), simdjson::NO_SUCH_FIELD);
      EXPECT_EQ(r["base_item"]["color"].error(), simdjson::SUCCESS);
      EXPECT_EQ(r["peer_item"]["val"].error(), simdjson::SUCCESS);
    }
  }

  auto info = log_->messages(Level::Info);
  std::vector<std::string> indexLines;
  for (const auto& line : info) {
    if (line.find("index[") != std::string::npos) indexLines.push_back(line);
  }
  std::vector<std::string> expected;
  for (std::string name : {"byVal", "byColor"}) {
    expected.push_back(kLabel + " start checking index[" + name + "]");
    expected.push_back(kLabel + " start fetcherIndex for index[" + name + "]");
    expected.push_back(kLabel + " start executorIndexPeer for index[" + name + "]");
    expected.push_back(kLabel + " close fetcherIndex for index[" + name + "]");
    expected.push_back(kLabel + " close executorIndexPeer for index[" + name + "]");
    expected.push_back(kLabel + " finish checking index[" + name + "]");
  }
  // The scan and executor start at the same time; only the order across indexes is fixed.
  auto sortedWithin = [](std::vector<std::string> lines) {
    for (std::size_t i = 0; i + 6 <= lines.size(); i += 6) {
      std::sort(lines.begin() + i + 1, lines.begin() + i + 5);
    }
    return lines;
  };
  EXPECT_EQ(sortedWithin(indexLines), sortedWithin(expected));
  EXPECT_EQ(std::count(info.begin(), info.end(),
                       kLabel + " found LSI[byColor] with keySchema[[{pk HASH} {color RANGE}]]"),
            1);
}

// index_parallel: each index is scanned in scan_parallel segments and looked up check_parallel at
// once, like the table, with the same records and the same INFO lines as one scan and one lookup
// at a time.
TEST_F(IndexPipelineTest, IndexesAsWideAsTheTableRecordTheSame) {
  run();
  const std::vector<std::string> records = sortedRecords(reportPath());
  auto infoOf = [&] {
    std::vector<std::string> info = log_->messages(Level::Info);
    std::sort(info.begin(), info.end());
    return info;
  };
  const std::vector<std::string> info = infoOf();
  for (const auto& mode : kLookupModes) {
    if (!mode.indexParallel) continue;
    SCOPED_TRACE(mode.name);
    prepare();
    options_.checkParallel = mode.checkParallel;
    options_.lookupBatchSize = mode.batch;
    options_.indexParallel = mode.indexParallel;
    if (mode.later) {
      target_->answerLater({static_cast<std::size_t>(mode.checkParallel), mode.order, {}});
    }
    // The table's pipeline has ended when the first index scan comes.
    std::once_flag indexesBegin;
    source_->onScan = [&](const ScanRequest& request, const ScanPage&) {
      if (request.indexName) std::call_once(indexesBegin, [&] { target_->resetMostOutstanding(); });
    };
    run();
    EXPECT_EQ(sortedRecords(reportPath()), records);
    std::vector<std::string> modeInfo = infoOf();
    std::replace(modeInfo.begin(), modeInfo.end(),
                 kLabel + fmt::format(" runBaseMode with scanParallel=4, checkParallel={}",
                                      mode.checkParallel),
                 kLabel + " runBaseMode with scanParallel=4, checkParallel=3");
    std::replace(modeInfo.begin(), modeInfo.end(),
                 fmt::format("Checking details (scan=4, check={})", mode.checkParallel),
                 std::string("Checking details (scan=4, check=3)"));
    std::sort(modeInfo.begin(), modeInfo.end());
    EXPECT_EQ(modeInfo, info);

    std::map<std::string, std::set<int64_t>> segments;
    for (const auto& scan : source_->scans()) {
      if (!scan.indexName) continue;
      EXPECT_EQ(scan.totalSegments, 4);
      segments[*scan.indexName].insert(scan.segment.value_or(-1));
    }
    const std::set<int64_t> all = {0, 1, 2, 3};
    EXPECT_EQ(segments,
              (std::map<std::string, std::set<int64_t>>{{"byVal", all}, {"byColor", all}}));
    if (mode.later) {
      EXPECT_EQ(target_->mostOutstanding(), static_cast<std::size_t>(mode.checkParallel));
    }
  }
}

// Each stage's workers announce their start and end at the level of their pipeline: DEBUG for the
// table's, INFO for an index's scanner and lookup worker (see the INFO lines above).
TEST_F(IndexPipelineTest, DebugLinesOfEachStage) {
  run();
  auto debug = log_->messages(Level::Debug);
  struct Case {
    std::string line;
    int times;
  };
  const std::vector<Case> cases = {
      {kLabel + " start fetcherBaseSegment segment=3/4", 1},
      {kLabel + " close fetcherBaseSegment segment=3/4", 1},
      {kLabel + " start parserWorker[3]", 1},
      {kLabel + " close parserWorker[3]", 1},
      {kLabel + " start executorPeerWorker[2]", 1},
      {kLabel + " close executorPeerWorker[2]", 1},
      // One decoder for the table's segment 0 and one for each index.
      {kLabel + " start parserWorker[0]", 3},
      {kLabel + " close parserWorker[0]", 3},
      // item-007 is in the table and in byVal, not in byColor.
      {kLabel + " query peer with key: " + renderAttributeMap({{"pk", S(pkOf(7))}, {"sk", N("0")}}),
       2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::count(debug.begin(), debug.end(), c.line), c.times) << c.line;
}

}  // namespace

namespace {

// Slices: the workers of a sliced check together record what one unsliced run records, each
// finding once and with summaries that add up to the run's, and each worker scans the table and
// every index in the segments of its own slice only.
TEST_F(IndexPipelineTest, SlicedWorkersTogetherRecordWhatOneRunRecords) {
  run();
  auto isSummary = [](const std::string& line) {
    return line.find("\"type\":\"table_summary\"") != std::string::npos ||
           line.find("\"type\":\"index_summary\"") != std::string::npos;
  };
  using Sums = std::map<std::string, std::array<int64_t, 4>>;
  auto addSummaries = [](const std::string& path, Sums& sums) {
    test::ReportRecords report(path);
    for (auto r : report.records) {
      const std::string_view type = r["type"];
      if (!type.ends_with("_summary")) continue;
      std::string_view index;
      if (r["index_name"].get(index) != simdjson::SUCCESS) index = "";
      auto& sum = sums[std::string(type) + " " + std::string(index)];
      int i = 0;
      for (const char* counter : {"compared", "diff", "missing", "error"}) {
        sum[i++] += int64_t(r["summary"][counter]);
      }
    }
  };
  std::vector<std::string> wholeFindings = sortedRecords(reportPath());
  std::erase_if(wholeFindings, isSummary);
  Sums wholeSums;
  addSummaries(reportPath(), wholeSums);

  struct Case {
    const char* name;
    int64_t workers;
    std::optional<int64_t> totalSegments;
    bool indexParallel;
    int64_t wantTotal;
  };
  const Case cases[] = {
      {"two workers, scan_parallel x worker_count segments", 2, std::nullopt, false, 8},
      {"three workers of five segments", 3, 5, false, 5},
      {"four workers, indexes as wide as the table", 4, std::nullopt, true, 16},
      {"one worker of seven segments", 1, 7, false, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> findings;
    Sums sums;
    for (int64_t worker = 0; worker < c.workers; ++worker) {
      SCOPED_TRACE(worker);
      prepare();
      test::slice(options_, c.workers, worker, c.totalSegments);
      options_.indexParallel = c.indexParallel;
      run();
      std::set<int64_t> slice;
      for (int64_t s = worker; s < c.wantTotal; s += c.workers) slice.insert(s);
      std::map<std::string, std::set<int64_t>> scanned;
      for (const auto& scan : source_->scans()) {
        EXPECT_EQ(scan.totalSegments, c.wantTotal);
        scanned[scan.indexName.value_or("")].insert(scan.segment.value_or(-1));
      }
      EXPECT_EQ(scanned, (std::map<std::string, std::set<int64_t>>{
                             {"", slice}, {"byVal", slice}, {"byColor", slice}}));
      for (auto& line : sortedRecords(reportPath())) {
        if (!isSummary(line)) findings.push_back(std::move(line));
      }
      addSummaries(reportPath(), sums);
    }
    std::sort(findings.begin(), findings.end());
    EXPECT_EQ(findings, wholeFindings);
    EXPECT_EQ(sums, wholeSums);
  }
}

}  // namespace

namespace {

// A stop request ends the check without an error: what was settled is counted in a table summary
// marked interrupted, and no index is checked after it. The stop comes before the run, or from
// the scanner's thread once a number of pages have been scanned.
TEST_F(IndexPipelineTest, StopRequestEndsTheCheckWithAnInterruptedSummary) {
  struct Case {
    const char* name;
    int pagesBeforeStop;  // -1: the stop comes before the run
  } cases[] = {{"before the run", -1}, {"after the first page", 1}, {"after five pages", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    StopRequest stop;
    if (c.pagesBeforeStop < 0) stop.request(StopReason::Interrupted);
    std::atomic<int> pages{0};
    source_->onScan = [&](const ScanRequest&, const ScanPage&) {
      if (++pages == c.pagesBeforeStop) stop.request(StopReason::Interrupted);
    };
    auto report = test::openReport(options_);
    test::EngineHooks hooks;
    hooks.stop = &stop;
    auto counts = test::runEngine(options_, *source_, *target_, *report, clock_, hooks);
    ASSERT_TRUE(counts) << counts.error().message;
    report->close();
    EXPECT_TRUE(counts->interrupted);
    EXPECT_LT(counts->compared, kItems - 1);
    // Nothing more is scanned once the stop is seen: at most one more page per scanner.
    if (c.pagesBeforeStop < 0) EXPECT_EQ(pages.load(), 0);
    EXPECT_LE(pages.load(), std::max(c.pagesBeforeStop, 0) + 4);
    for (const auto& scan : source_->scans()) EXPECT_FALSE(scan.indexName.has_value());

    test::ReportRecords records(reportPath());
    ASSERT_FALSE(records.records.empty());
    auto last = records.records.back();
    EXPECT_EQ(std::string_view(last["type"]), "table_summary");
    EXPECT_EQ(bool(last["summary"]["interrupted"]), true);
    EXPECT_EQ(int64_t(last["summary"]["compared"]), counts->compared);
    EXPECT_TRUE(records.ofType("index_summary").empty());
    // The summary counts exactly the findings recorded.
    EXPECT_EQ(static_cast<int64_t>(records.ofType("item_diff").size()), counts->diff);
    EXPECT_EQ(static_cast<int64_t>(records.ofType("item_missing_in_peer").size()), counts->missing);
  }
}

}  // namespace

namespace {

// Keeps every checkpoint saved.
class KeptCheckpoints final : public CheckpointStore {
 public:
  Status save(const Checkpoint& checkpoint) override {
    std::lock_guard lock(mutex_);
    last_ = checkpoint;
    return {};
  }
  std::optional<Checkpoint> last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;  // guards last_
  std::optional<Checkpoint> last_;
};

// Runs the check until `pagesBeforeStop` pages were scanned (of the base, and of the peer too with
// `peerPages`), stops it there from the scanner's thread, and resumes it from its last checkpoint
// with the report cut back to it, to its end.
void stopThenResume(const Settings& options, FakeDynamo& source, FakeDynamo& target,
                    test::FakeClock& clock, int pagesBeforeStop, bool peerPages) {
  KeptCheckpoints store;
  {
    StopRequest stop;
    std::atomic<int> pages{0};
    auto count = [&](const ScanRequest&, const ScanPage&) {
      if (++pages == pagesBeforeStop) stop.request(StopReason::Interrupted);
    };
    source.onScan = count;
    if (peerPages) target.onScan = count;
    auto report = test::openReport(options);
    Checkpoint start;
    start.settings = checkpointSettings(options);
    NoEvents quiet;
    PageLedger ledger(start, false, *report, store, quiet);
    test::EngineHooks hooks;
    hooks.stop = &stop;
    hooks.ledger = &ledger;
    auto counts = test::runEngine(options, source, target, *report, clock, hooks);
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_TRUE(counts->interrupted);
    report->close();
  }
  const std::optional<Checkpoint> checkpoint = store.last();
  ASSERT_TRUE(checkpoint);
  source.onScan = nullptr;
  target.onScan = nullptr;
  auto report = ReportWriter::resume(
      options.diffOutputFile, options.diffOutputJson,
      {checkpoint->reportLength, checkpoint->reportRecords, checkpoint->findings, 0});
  ASSERT_TRUE(report) << report.error().message;
  NoEvents quiet;
  PageLedger ledger(*checkpoint, true, **report, store, quiet);
  test::EngineHooks hooks;
  hooks.ledger = &ledger;
  auto counts = test::runEngine(options, source, target, **report, clock, hooks);
  ASSERT_TRUE(counts) << counts.error().message;
  EXPECT_FALSE(counts->interrupted);
  (*report)->close();
}

// A check stopped at some page (in the table's pass or an index's) and resumed from its last
// checkpoint, with the report cut back to it, records what one run of the whole check records:
// every finding once, the same summaries. The stop comes from the scanner's thread.
TEST_F(IndexPipelineTest, StoppedAndResumedCheckRecordsWhatOneRunRecords) {
  options_.indexParallel = true;  // the indexes' pages go through the ledger in segments too
  run();
  const std::vector<std::string> whole = sortedRecords(reportPath());
  for (int pagesBeforeStop : {1, 3, 9, 14}) {
    SCOPED_TRACE(pagesBeforeStop);
    prepare();
    options_.indexParallel = true;
    stopThenResume(options_, *source_, *target_, clock_, pagesBeforeStop, false);
    EXPECT_EQ(sortedRecords(reportPath()), whole);
  }
}

// The records of a run that scans the peer, the scans' own counters left out: those of a run
// that looks every item up with the reverse check.
std::vector<std::string> withoutScanCounters(std::vector<std::string> records) {
  for (auto& line : records) {
    const auto at = line.find(",\"scan_matched\":");
    if (at == std::string::npos) continue;
    const auto end = line.find('}', at);
    line.erase(at, end - at);
  }
  std::sort(records.begin(), records.end());
  return records;
}

TEST_F(IndexPipelineTest, ScanningThePeerRecordsWhatLookupsAndTheReverseCheckRecord) {
  // The fake describes every index as projecting all attributes, which only byVal does: a scan of
  // byColor would rightly find its items equal where a lookup of the table's item finds more.
  indexes_ = {FakeIndex{"byVal", "val", {}, false}};
  // A failed lookup is an answer of its own, which a pair of the scans never meets.
  auto prepareBoth = [&] {
    prepare();
    target_->failGetForPk.clear();
  };
  prepareBoth();
  options_.reverseCheck = true;
  run();
  const std::vector<std::string> lookups = sortedRecords(reportPath());
  struct Mode {
    const char* name;
    int64_t scanParallel;
    int64_t batch;
    bool indexParallel;
    bool later;
  } modes[] = {
      {"one segment", 1, 1, false, false},
      {"four segments, batches of 7 answered later", 4, 7, false, true},
      {"indexes as wide as the table", 4, 1, true, true},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    prepareBoth();
    options_.reverseCheck = false;
    options_.peerRead = PeerRead::Scan;
    options_.scanParallel = mode.scanParallel;
    options_.totalSegments = mode.scanParallel;
    options_.lookupBatchSize = mode.batch;
    options_.indexParallel = mode.indexParallel;
    if (mode.later) {
      target_->answerLater({4, test::LaterAnswers::Order::Shuffled, {}});
      source_->answerLater({4, test::LaterAnswers::Order::Reversed, {}});
    }
    run();
    const std::vector<std::string> scanned = withoutScanCounters(sortedRecords(reportPath()));
    std::vector<std::string> extra, lacking;
    std::set_difference(scanned.begin(), scanned.end(), lookups.begin(), lookups.end(),
                        std::back_inserter(extra));
    std::set_difference(lookups.begin(), lookups.end(), scanned.begin(), scanned.end(),
                        std::back_inserter(lacking));
    EXPECT_EQ(extra, std::vector<std::string>{}) << "records only the scanning run wrote";
    EXPECT_EQ(lacking, std::vector<std::string>{}) << "records only the lookups wrote";
    test::ReportRecords records(reportPath());
    auto table = records.ofType("table_summary").at(0)["summary"];
    EXPECT_EQ(int64_t(table["scan_matched"]) + int64_t(table["looked_up"]),
              int64_t(table["compared"]));
    // In one segment the scans pair everything both tables hold. The fake puts items in
    // segments by their place in the table, so the item the peer lacks moves every later one to
    // another segment there: in four segments the scans do not line up, and lookups find them.
    if (mode.scanParallel == 1) {
      EXPECT_LE(int64_t(table["looked_up"]), 2);
    } else {
      EXPECT_GT(int64_t(table["looked_up"]), 100);
    }
    EXPECT_EQ(records.ofType("reverse_summary").size(), 1u);
  }
}

// Stopped at some page and resumed, a run that scans the peer records each finding once.
TEST_F(IndexPipelineTest, ScanningThePeerStoppedAndResumedRecordsWhatOneRunRecords) {
  indexes_ = {FakeIndex{"byVal", "val", {}, false}};
  prepare();
  options_.peerRead = PeerRead::Scan;
  run();
  // How many items the scans paired rather than looked up depends on the threads' timing; the
  // records do not.
  const std::vector<std::string> whole = withoutScanCounters(sortedRecords(reportPath()));
  for (int pagesBeforeStop : {1, 4, 11, 16}) {
    SCOPED_TRACE(pagesBeforeStop);
    prepare();
    options_.peerRead = PeerRead::Scan;
    stopThenResume(options_, *source_, *target_, clock_, pagesBeforeStop, true);
    EXPECT_EQ(withoutScanCounters(sortedRecords(reportPath())), whole);
  }
}

}  // namespace

namespace {

// A run killed after its last pass went through, but before it removed its checkpoint, is
// resumed without scanning anything again: every summary is in the report already.
TEST_F(IndexPipelineTest, ResumedRunWithEveryPassThroughScansNothing) {
  options_.reverseCheck = true;
  KeptCheckpoints store;
  Checkpoint checkpoint;
  checkpoint.settings = checkpointSettings(options_);
  checkpoint.indexes = {"byVal", "byColor"};
  checkpoint.pass = 4;  // the table, two indexes and the reverse check are through
  checkpoint.tableCounts = TableSummary{7, 1, 0, 0};
  auto report = test::openReport(options_);
  ASSERT_TRUE(report);
  NoEvents quiet;
  PageLedger ledger(checkpoint, true, *report, store, quiet);
  test::EngineHooks hooks;
  hooks.ledger = &ledger;
  auto counts = test::runEngine(options_, *source_, *target_, *report, clock_, hooks);
  ASSERT_TRUE(counts) << counts.error().message;
  EXPECT_EQ(*counts, (TableSummary{7, 1, 0, 0}));
  EXPECT_TRUE(source_->scans().empty());
  EXPECT_TRUE(target_->scans().empty());
  EXPECT_EQ(report->findings(), 0);
}

}  // namespace
