// The repair file: which findings become which writes, their exact wire form, and a file that
// keeps the report's order.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dynamo/wire_json.h"
#include "report/repair_line.h"
#include "report/repair_writer.h"
#include "report/report_writer.h"
#include "support/test_support.h"
#include "value/decode.h"

namespace {

using namespace quorlet;
namespace fs = std::filesystem;
using logging::Level;

AttributeValue wire(std::string AttributeValue::*, std::string) = delete;

AttributeValue S(std::string s) {
  AttributeValue a;
  a.emplaceS() = std::move(s);
  return a;
}
AttributeValue N(std::string n) {
  AttributeValue a;
  a.emplaceN() = std::move(n);
  return a;
}
AttributeValue B(std::string b) {
  AttributeValue a;
  a.emplaceB() = std::move(b);
  return a;
}

std::string everyByte() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

ValueMap decoded(const AttributeMap& item) {
  auto map = decodeAttributeMap(item);
  EXPECT_TRUE(map) << map.error().message;
  return map ? *map : ValueMap{};
}

// A finding as the table check writes it: the decoded key and the whole decoded base item.
DiffRecord finding(std::string type, const AttributeMap& key, const AttributeMap& item) {
  DiffRecord record;
  record.type = test::recordType(type);
  record.table = "orders";
  record.base = "source";
  record.peer = "target";
  record.key = decoded(key);
  record.baseItem = Value{decoded(item)};
  return record;
}

// A record of a kind that no write mends.
DiffRecord other(std::string type) {
  DiffRecord record;
  record.type = test::recordType(type);
  record.table = "orders";
  if (record.type == RecordType::TableSummary) record.summary = TableSummary{};
  if (record.type == RecordType::TableSettingsDiff) record.setting = "billing_mode";
  if (record.type == RecordType::TableSchemaDiff) record.error = "sort key mismatch";
  return record;
}

// What the reverse check writes: the peer item's key, no base item.
DiffRecord missingInBase(const AttributeMap& key) {
  DiffRecord record;
  record.type = RecordType::ItemMissingInBase;
  record.table = "orders";
  record.base = "source";
  record.peer = "target";
  record.missingIn = "source";
  record.key = decoded(key);
  return record;
}

// The line that writes exactly `attributes`, as requests write wire items.
std::string lineOf(std::string_view request, std::string_view member,
                   const AttributeMap& attributes) {
  std::string line = "{\"" + std::string(request) + "\":{\"" + std::string(member) + "\":";
  appendAttributeMapJson(line, attributes);
  return line + "}}\n";
}

TEST(RepairLine, ExactWriteRequests) {
  struct Case {
    const char* name;
    DiffRecord record;
    std::string line;
  } cases[] = {
      {"changed item: the base item is put",
       finding("item_diff", {{"id", N("7")}},
               {{"id", N("7")},
                {"qty", N("3")},
                {"bin", B(std::string("\x00\xff", 2))},
                {"name", S("")}}),
       R"({"PutRequest":{"Item":{"bin":{"B":"AP8="},"id":{"N":"7"},"name":{"S":""},"qty":{"N":"3"}}}})"
       "\n"},
      {"item missing in the peer: the base item is put",
       finding("item_missing_in_peer", {{"pk", S("a<b>&\"c\"")}, {"sk", N("-0.5")}},
               {{"pk", S("a<b>&\"c\"")}, {"sk", N("-0.5")}}),
       R"({"PutRequest":{"Item":{"pk":{"S":"a<b>&\"c\""},"sk":{"N":"-0.5"}}}})"
       "\n"},
      {"item missing in the base: the peer key is deleted",
       missingInBase(
           {{"pk", B("\x01\x02\x03")}, {"sk", N("12345678901234567890123456789012345678")}}),
       R"({"DeleteRequest":{"Key":{"pk":{"B":"AQID"},"sk":{"N":"12345678901234567890123456789012345678"}}}})"
       "\n"},
      {"index difference", finding("index_item_diff", {{"id", N("1")}}, {{"id", N("1")}}), ""},
      {"index item missing",
       finding("index_item_missing_in_peer", {{"id", N("1")}}, {{"id", N("1")}}), ""},
      {"failed lookup", finding("item_error", {{"id", N("1")}}, {{"id", N("1")}}), ""},
      {"summary", other("table_summary"), ""},
      {"settings", other("table_settings_diff"), ""},
      {"schema", other("table_schema_diff"), ""},
  };
  // A table kind that somehow carries an index name is still an index's finding.
  cases[3].record.type = RecordType::ItemDiff;
  cases[3].record.indexName = "by_day";
  for (const auto& c : cases) {
    auto line = repairLine(c.record);
    ASSERT_TRUE(line) << c.name << ": " << line.error().message;
    EXPECT_EQ(*line, c.line) << c.name;
  }
}

TEST(RepairLine, FindingWithoutWhatItNeedsFails) {
  DiffRecord noItem = finding("item_diff", {{"id", N("1")}}, {{"id", N("1")}});
  noItem.baseItem.reset();
  DiffRecord nullItem = finding("item_missing_in_peer", {{"id", N("1")}}, {{"id", N("1")}});
  nullItem.baseItem = Value{};
  DiffRecord noKey = missingInBase({{"id", N("1")}});
  noKey.key.reset();
  struct Case {
    DiffRecord record;
    std::string error;
  } cases[] = {
      {noItem, "item_diff record without its base item"},
      {nullItem, "item_missing_in_peer record without its base item"},
      {noKey, "item_missing_in_base record without its key"},
  };
  for (const auto& c : cases) {
    auto line = repairLine(c.record);
    ASSERT_FALSE(line) << c.error;
    EXPECT_EQ(line.error().message, c.error);
  }
}

// The item that a line puts is the item as scanned, attribute for attribute, whatever it holds.
TEST(RepairLine, PutItemIsTheScannedItem) {
  AttributeValue bytesSet;
  bytesSet.emplaceBS() = {everyByte(), std::string(1, '\0'), ""};
  AttributeValue numbers;
  numbers.emplaceNS() = {"12345678901234567890123456789012345678",
                         "-0.000000000000000000000000000001"};
  AttributeValue texts;
  texts.emplaceSS() = {"", "z", "a"};
  AttributeValue inner;
  inner.emplaceM() = AttributeMap{{"set", texts}};
  AttributeValue nested;
  nested.emplaceM() = AttributeMap{{"list", {}}, {"set", texts}};
  nested.m()->front().second.emplaceL() =
      std::vector<AttributeValue>{B(everyByte()), N("1E-130"), inner};
  const AttributeMap scanned{{"bin", B(everyByte())},
                             {"bs", bytesSet},
                             {"empty", S("")},
                             {"id", N("99999999999999999999999999999999999999")},
                             {"nested", nested},
                             {"ns", numbers},
                             {"ss", texts}};
  auto line = repairLine(finding("item_diff", {{"id", scanned[3].second}}, scanned));
  ASSERT_TRUE(line);
  // "1E-130" is sent in plain notation; the value is the same.
  AttributeMap expected = scanned;
  expected[4].second.m()->front().second.l()->at(1).emplaceN() = "0." + std::string(129, '0') + "1";
  EXPECT_EQ(*line, lineOf("PutRequest", "Item", expected));
}

TEST(RepairLine, DeleteKeyIsThePeerKey) {
  const AttributeMap key{{"pk", B(everyByte())}, {"sk", S("")}};
  auto line = repairLine(missingInBase(key));
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, lineOf("DeleteRequest", "Key", key));
}

class RepairWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = test::captureLog(Level::Info);
    fs::create_directories(dir());
  }

  std::string dir() const { return (dir_.path() / "out").string(); }
  fs::path repairPath() const { return dir_.path() / "out" / "repair.jsonl"; }

  std::unique_ptr<RepairWriter> open() {
    auto repair = RepairWriter::open(dir(), "repair.jsonl");
    EXPECT_TRUE(repair) << (repair ? "" : repair.error().message);
    return repair ? std::move(*repair) : nullptr;
  }

  test::TempDir dir_;
  std::shared_ptr<test::CaptureWriter> capture_;
};

TEST_F(RepairWriterTest, CreatedEmptyOverAnOldFile) {
  { std::ofstream(repairPath()) << "old line\n"; }
  auto repair = open();
  ASSERT_TRUE(repair);
  EXPECT_EQ(test::readFile(repairPath()), "");
  EXPECT_EQ(capture_->messages(Level::Info),
            std::vector<std::string>{"Repair file: " + repairPath().string()});
}

TEST_F(RepairWriterTest, CannotBeCreated) {
  fs::create_directory(repairPath());
  auto repair = RepairWriter::open(dir() + "/", "repair.jsonl");
  ASSERT_FALSE(repair);
  EXPECT_EQ(repair.error().message, "create repair file[" + repairPath().string() +
                                        "] failed[open " + repairPath().string() +
                                        ": is a directory]");
}

// Only mendable findings write lines; the rest of the report leaves the file alone.
TEST_F(RepairWriterTest, FollowsTheReportsFindings) {
  auto report = ReportWriter::open(dir(), "report.json", ReportMeta{});
  ASSERT_TRUE(report);
  auto repair = open();
  ASSERT_TRUE(repair);
  (*report)->setFollower(*repair);
  (*report)->write(finding("item_diff", {{"id", N("1")}}, {{"id", N("1")}, {"v", S("new")}}));
  (*report)->write(finding("index_item_diff", {{"id", N("1")}}, {{"id", N("1")}}));
  (*report)->write(finding("item_error", {{"id", N("2")}}, {{"id", N("2")}}));
  (*report)->write(missingInBase({{"id", N("3")}}));
  (*report)->write(finding("item_missing_in_peer", {{"id", N("4")}}, {{"id", N("4")}}));
  (*report)->write(other("table_summary"));
  // A record the report drops (it cannot be encoded) is not followed either.
  DiffRecord dropped = finding("item_diff", {{"id", N("6")}}, {{"id", N("6")}});
  std::get<ValueMap>(dropped.baseItem->v)["nan"] = Value{Number(NAN)};
  (*report)->write(dropped);
  EXPECT_EQ(repair->lines(), 3);
  (*report)->close();
  const std::string expected = R"({"PutRequest":{"Item":{"id":{"N":"1"},"v":{"S":"new"}}}})"
                               "\n"
                               R"({"DeleteRequest":{"Key":{"id":{"N":"3"}}}})"
                               "\n"
                               R"({"PutRequest":{"Item":{"id":{"N":"4"}}}})"
                               "\n";
  EXPECT_EQ(test::readFile(repairPath()), expected);
  EXPECT_EQ(repair->size(), expected.size());
  EXPECT_TRUE(repair->writeStatus());
  // Finished with the report: nothing more is written.
  repair->follow(finding("item_diff", {{"id", N("5")}}, {{"id", N("5")}}));
  EXPECT_EQ(test::readFile(repairPath()), expected);
}

// Findings settled on many threads at once: the repair lines are in the order of the report's
// records, one whole line each.
TEST_F(RepairWriterTest, LinesKeepTheReportsOrder) {
  auto report = ReportWriter::open(dir(), "report.json", ReportMeta{});
  ASSERT_TRUE(report);
  auto repair = open();
  ASSERT_TRUE(repair);
  (*report)->setFollower(*repair);
  constexpr int kThreads = 6;
  constexpr int kPerThread = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string id = std::to_string(t * kPerThread + i);
        if (i % 3 == 2) {
          (*report)->write(missingInBase({{"id", N(id)}}));
        } else {
          (*report)->write(finding(i % 3 ? "item_diff" : "item_missing_in_peer", {{"id", N(id)}},
                                   {{"id", N(id)}, {"pad", S(std::string(200, 'x'))}}));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  (*report)->close();

  // The ids in report order, then in repair order.
  std::vector<std::string> reported;
  std::istringstream reportFile(test::readFile(dir_.path() / "out" / "report.json"));
  for (std::string line; std::getline(reportFile, line);) {
    const auto at = line.find("\"key\":{\"id\":");
    if (at == std::string::npos) continue;
    const auto start = at + 12;
    reported.push_back(line.substr(start, line.find('}', start) - start));
  }
  std::vector<std::string> repaired;
  std::istringstream repairFile(test::readFile(repairPath()));
  for (std::string line; std::getline(repairFile, line);) {
    const auto at = line.find("\"id\":{\"N\":\"");
    ASSERT_NE(at, std::string::npos) << line;
    const auto start = at + 11;
    repaired.push_back(line.substr(start, line.find('"', start) - start));
  }
  ASSERT_EQ(reported.size(), size_t{kThreads * kPerThread});
  EXPECT_EQ(repaired, reported);
}

TEST_F(RepairWriterTest, FirstFailedWriteIsKeptAndLogged) {
  auto repair = open();
  ASSERT_TRUE(repair);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  repair->follow(finding("item_diff", {{"id", N("1")}}, {{"id", N("1")}}));
  repair->follow(finding("item_diff", {{"id", N("2")}}, {{"id", N("2")}}));
  const Status status = repair->writeStatus();

  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);
  ASSERT_FALSE(status);
  const std::string cause = "write " + repairPath().string() + ": file too large";
  EXPECT_EQ(status.error().message, cause);
  EXPECT_EQ(capture_->messages(Level::Error),
            std::vector<std::string>{"write repair file[" + repairPath().string() + "] failed[" +
                                     cause + "]"});
  EXPECT_EQ(repair->lines(), 0);
  repair->finish();
  EXPECT_FALSE(repair->writeStatus());
}

TEST_F(RepairWriterTest, FindingThatCannotBeWrittenIsLeftOutWithAWarning) {
  auto repair = open();
  ASSERT_TRUE(repair);
  DiffRecord record = finding("item_diff", {{"id", N("1")}}, {{"id", N("1")}});
  record.baseItem.reset();
  repair->follow(record);
  repair->follow(finding("item_diff", {{"id", N("2")}}, {{"id", N("2")}}));
  repair->finish();
  EXPECT_EQ(test::readFile(repairPath()), R"({"PutRequest":{"Item":{"id":{"N":"2"}}}})"
                                          "\n");
  auto warnings = capture_->messages(Level::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with(
      "make repair line failed[item_diff record without its base item], record={"))
      << warnings[0];
  EXPECT_TRUE(repair->writeStatus());
}

}  // namespace

// The repair file of a resumed run is cut back to the length its checkpoint recorded.
TEST_F(RepairWriterTest, ResumedFileIsCutBackToTheCheckpointsLength) {
  { std::ofstream(repairPath()) << "kept line\nline of a page done again\n"; }
  auto repair = RepairWriter::resume(dir(), "repair.jsonl", 10);
  ASSERT_TRUE(repair) << repair.error().message;
  EXPECT_EQ(test::readFile(repairPath()), "kept line\n");
  auto flushed = (*repair)->flush();
  ASSERT_TRUE(flushed);
  EXPECT_EQ(*flushed, 10u);

  auto shorter = RepairWriter::resume(dir(), "repair.jsonl", 11);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().message, "repair file[" + repairPath().string() +
                                         "] holds 10 bytes, fewer than the checkpoint's 11");
}
