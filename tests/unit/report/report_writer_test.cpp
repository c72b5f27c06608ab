#include "report/report_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using namespace quorlet;
namespace fs = std::filesystem;
using logging::Level;

ReportMeta testMeta() {
  ReportMeta meta;
  meta.schemaVersion = "1";
  meta.settings = {{"check_mode", std::string("source")},
                   {"sample", int64_t{0}},
                   {"scan_parallel", int64_t{1}},
                   {"check_parallel", int64_t{8}},
                   {"qps_full", int64_t{10000}},
                   {"qps_full_batch_num", int64_t{128}},
                   {"source_table", std::string("orders")},
                   {"target_table", std::string("orders_copy")}};
  return meta;
}

class ReportWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { capture_ = test::captureLog(Level::Info); }

  // Opens the report out/report.json under the test's directory.
  std::unique_ptr<ReportWriter> open(ReportMeta meta = testMeta()) {
    auto report = ReportWriter::open(dir_ / "out", "report.json", std::move(meta));
    EXPECT_TRUE(report) << (report ? "" : report.error().message);
    return report ? std::move(*report) : nullptr;
  }

  fs::path reportPath() const { return dir_.path() / "out" / "report.json"; }

  // The file with the header's start time replaced by a fixed one.
  std::string reportWithFixedStart() const {
    static const std::regex start(R"("start_time":"[^"]*")");
    return std::regex_replace(test::readFile(reportPath()), start,
                              R"("start_time":"2024-05-06T07:08:09.25+02:00")",
                              std::regex_constants::format_first_only);
  }

  test::TempDir dir_;
  std::shared_ptr<test::CaptureWriter> capture_;
};

const char* kHeader =
    R"({"meta":{"schema_version":"1","start_time":"2024-05-06T07:08:09.25+02:00",)"
    R"("check_mode":"source","sample":0,"scan_parallel":1,"check_parallel":8,"qps_full":10000,)"
    R"("qps_full_batch_num":128,"source_table":"orders","target_table":"orders_copy"},"records":[)"
    "\n";

TEST_F(ReportWriterTest, ExampleReportWithOneRecord) {
  ReportMeta meta = testMeta();
  meta.sourceDesc = TableKeys{"orders", {"id", ""}, {}};
  meta.targetDesc = TableKeys{"orders_copy", {"id", "day"}, {}};
  auto report = open(meta);
  ASSERT_TRUE(report);
  DiffRecord r;
  r.ts = "2024-05-06T07:08:09+02:00";
  r.type = RecordType::TableSchemaDiff;
  r.table = "orders";
  r.peer = "orders_copy";
  r.error = "sort key mismatch: source[] vs target[day]";
  report->write(r);
  report->close();
  EXPECT_EQ(
      reportWithFixedStart(),
      R"({"meta":{"schema_version":"1","start_time":"2024-05-06T07:08:09.25+02:00","check_mode":"source","sample":0,"scan_parallel":1,"check_parallel":8,"qps_full":10000,"qps_full_batch_num":128,"source_table":"orders","target_table":"orders_copy","source_desc":{"table_name":"orders","primary_key":{"partition_key":"id"}},"target_desc":{"table_name":"orders_copy","primary_key":{"partition_key":"id","sort_key":"day"}}},"records":[)"
      "\n"
      R"({"ts":"2024-05-06T07:08:09+02:00","type":"table_schema_diff","table":"orders","peer":"orders_copy","error":"sort key mismatch: source[] vs target[day]"})"
      "\n]}\n");
  auto lines = capture_->records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, Level::Info);
  EXPECT_EQ(lines[0].message, "Report: " + reportPath().string());
  EXPECT_TRUE(report->writeStatus());
}

TEST_F(ReportWriterTest, LayoutWithNoneOneAndTwoRecords) {
  DiffRecord a;
  a.ts = "T1";
  a.type = RecordType::ItemDiff;
  DiffRecord b;
  b.ts = "T2";
  b.type = RecordType::ItemError;
  struct Case {
    std::vector<DiffRecord> records;
    std::string body;
  };
  const Case cases[] = {
      {{}, "\n]}\n"},
      {{a},
       R"({"ts":"T1","type":"item_diff"})"
       "\n]}\n"},
      {{a, b},
       R"({"ts":"T1","type":"item_diff"})"
       ",\n"
       R"({"ts":"T2","type":"item_error"})"
       "\n]}\n"},
  };
  for (const auto& c : cases) {
    auto report = open();
    ASSERT_TRUE(report);
    for (const auto& r : c.records) report->write(r);
    report->close();
    EXPECT_EQ(reportWithFixedStart(), kHeader + c.body) << c.records.size();
  }
}

// A run that fails leaves the report without its closing line: every record written is there.
TEST_F(ReportWriterTest, WithoutCloseTheReportEndsAfterItsLastRecord) {
  {
    auto report = open();
    ASSERT_TRUE(report);
    DiffRecord r;
    r.ts = "T1";
    r.type = RecordType::ItemDiff;
    report->write(r);
  }
  EXPECT_EQ(reportWithFixedStart(), std::string(kHeader) + R"({"ts":"T1","type":"item_diff"})");
}

TEST_F(ReportWriterTest, EmptyTimeStampIsFilledWithTheTimeOfWriting) {
  auto report = open();
  ASSERT_TRUE(report);
  DiffRecord r;
  r.type = RecordType::TableSummary;
  r.summary = TableSummary{};
  report->write(r);
  EXPECT_EQ(r.ts, "");  // the caller's record is left as it was
  report->close();
  std::string text = test::readFile(reportPath());
  std::regex record(
      R"re(\n\{"ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?(Z|[+-]\d\d:\d\d)",)re"
      R"re("type":"table_summary","summary":\{"compared":0,"diff":0,"missing":0,"error":0\}\}\n\]\}\n$)re");
  EXPECT_TRUE(std::regex_search(text, record)) << text;
  std::regex start(
      R"re("start_time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?(Z|[+-]\d\d:\d\d)")re");
  EXPECT_TRUE(std::regex_search(text, start)) << text;
}

TEST_F(ReportWriterTest, RecordThatCannotBeEncodedIsDroppedWithAWarning) {
  auto report = open();
  ASSERT_TRUE(report);
  DiffRecord bad;
  bad.ts = "T0";
  bad.type = RecordType::ItemDiff;
  bad.table = "orders";
  bad.base = "source";
  bad.peer = "target";
  bad.key = ValueMap{{"id", Value{std::string("k1")}}};
  bad.baseItem = Value{ValueMap{{"n", Value{std::nan("")}}}};
  bad.cmpDiff = "n: 1 -> NaN";
  report->write(bad);
  DiffRecord good;
  good.ts = "T1";
  good.type = RecordType::ItemDiff;
  report->write(good);  // still the first record: no separator before it
  report->close();
  EXPECT_EQ(reportWithFixedStart(), std::string(kHeader) + R"({"ts":"T1","type":"item_diff"})"
                                                           "\n]}\n");
  auto lines = capture_->records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].level, Level::Warning);
  EXPECT_EQ(lines[1].message,
            "marshal diff record failed[json: unsupported value: NaN], record={Ts:T0 "
            "Type:item_diff Table:orders Base:source Peer:target IndexName: MissingIn: "
            "Key:map[id:k1] BaseItem:map[n:NaN] PeerItem:<nil> CmpDiff:n: 1 -> NaN Error: "
            "Missing: Summary:<nil>}");
  EXPECT_TRUE(report->writeStatus());  // a dropped record is no failed write
}

TEST_F(ReportWriterTest, ExistingReportIsTruncated) {
  fs::create_directories(dir_.path() / "out");
  std::ofstream(reportPath()) << std::string(10000, 'x');
  auto report = open();
  ASSERT_TRUE(report);
  report->close();
  EXPECT_EQ(reportWithFixedStart(), std::string(kHeader) + "\n]}\n");
}

TEST_F(ReportWriterTest, DirectoryIsCreatedWithItsParentsAndThePathCleaned) {
  auto report = ReportWriter::open(dir_ / "a/./b//c/../d", "./r.json", testMeta());
  ASSERT_TRUE(report) << report.error().message;
  (*report)->close();
  EXPECT_TRUE(fs::is_directory(dir_.path() / "a/b/d"));
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "a/b/d/r.json"));
  EXPECT_EQ(capture_->messages(Level::Info).at(0), "Report: " + (dir_ / "a/b/d/r.json"));
}

TEST_F(ReportWriterTest, OpeningErrors) {
  std::ofstream(dir_.path() / "file") << "x";
  std::string file = dir_ / "file";
  std::string out = dir_ / "out";
  struct Case {
    std::string dir;
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {file + "/sub", "report.json",
       "mkdir diffOutputFile[" + file + "/sub] failed[mkdir " + file + ": not a directory]"},
      {file, "report.json",
       "mkdir diffOutputFile[" + file + "] failed[mkdir " + file + ": not a directory]"},
      // Only the output directory is created, never one named inside the report's name.
      {out, "sub/report.json",
       "create report json[" + out + "/sub/report.json] failed[open " + out +
           "/sub/report.json: no such file or directory]"},
  };
  for (const auto& c : cases) {
    auto report = ReportWriter::open(c.dir, c.name, testMeta());
    ASSERT_FALSE(report) << c.message;
    EXPECT_EQ(report.error().message, c.message);
  }
  EXPECT_TRUE(fs::is_directory(dir_.path() / "out"));
  EXPECT_FALSE(fs::exists(dir_.path() / "out" / "sub"));
  EXPECT_TRUE(capture_->records().empty());
}

TEST_F(ReportWriterTest, HeaderWriteFailureIsAnOpeningError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
  auto report = ReportWriter::open("/dev", "full", testMeta());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message,
            "write report header failed[write /dev/full: no space left on device]");
  EXPECT_TRUE(capture_->records().empty());
}

// The first failed write is logged once, naming the report and the OS error, stays readable for
// the caller, and ends the report: nothing more reaches the file, not even once the disk has room
// again, so that no record lands after the cut.
TEST_F(ReportWriterTest, FirstFailedWriteEndsTheReport) {
  auto report = open();
  ASSERT_TRUE(report);
  const auto headerSize = static_cast<rlim_t>(fs::file_size(reportPath()));
  // Writes beyond the file size limit fail with EFBIG once SIGXFSZ is ignored.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = headerSize + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  DiffRecord r;
  r.ts = "T1";
  r.type = RecordType::ItemDiff;
  EXPECT_FALSE(report->failed());
  report->write(r);  // 22 bytes: cut after 10
  const bool failedAtOnce = report->failed();
  report->write(r);
  const Status status = report->writeStatus();

  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);
  EXPECT_TRUE(failedAtOnce);
  ASSERT_FALSE(status);
  const std::string cause = "write " + reportPath().string() + ": file too large";
  EXPECT_EQ(status.error().message, cause);
  EXPECT_EQ(capture_->messages(Level::Error),
            std::vector<std::string>{"write report[" + reportPath().string() + "] failed[" + cause +
                                     "]"});
  report->write(r);
  report->close();
  EXPECT_FALSE(report->writeStatus());
  EXPECT_EQ(reportWithFixedStart(), std::string(kHeader) + R"({"ts":"T1")");
}

// Every record but the summaries is a finding, whether or not it could be encoded.
TEST_F(ReportWriterTest, FindingsAreTheRecordsThatAreNotSummaries) {
  auto report = open();
  ASSERT_TRUE(report);
  for (const char* type : {"table_summary", "item_diff", "index_summary", "table_schema_diff",
                           "reverse_summary", "item_missing_in_base", "table_settings_diff"}) {
    DiffRecord r;
    r.type = test::recordType(type);
    report->write(r);
  }
  EXPECT_EQ(report->findings(), 4);
  report->close();
  EXPECT_FALSE(report->failed());
}

TEST_F(ReportWriterTest, WriteAndCloseAfterCloseDoNothing) {
  auto report = open();
  ASSERT_TRUE(report);
  report->close();
  std::string closed = test::readFile(reportPath());
  DiffRecord r;
  r.type = RecordType::ItemDiff;
  report->write(r);
  report->close();
  EXPECT_EQ(test::readFile(reportPath()), closed);
  EXPECT_EQ(capture_->records().size(), 1u);
}

TEST_F(ReportWriterTest, RecordsFromManyThreadsStayWhole) {
  auto report = open();
  ASSERT_TRUE(report);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &report] {
      for (int i = 0; i < kPerThread; ++i) {
        DiffRecord r;
        r.type = RecordType::ItemDiff;
        r.table = "t" + std::to_string(t);
        r.key = ValueMap{{"i", Value{static_cast<double>(i)}}};
        r.baseItem = Value{ValueMap{{"text", Value{std::string(64 + i, 'x')}},
                                    {"list", Value{ValueList{Value{1.5}, Value{}, Value{true}}}}}};
        r.peerItem = Value{};
        r.cmpDiff = "line\nbreak";
        report->write(std::move(r));
      }
    });
  }
  for (auto& th : threads) th.join();
  report->close();

  std::string text = test::readFile(reportPath());
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.parse(text).get(doc), simdjson::SUCCESS);
  simdjson::dom::array records;
  ASSERT_EQ(doc["records"].get_array().get(records), simdjson::SUCCESS);
  std::set<std::pair<std::string, int64_t>> seen;
  for (simdjson::dom::element rec : records) {
    std::string_view table;
    double i = -1;
    std::string_view textValue;
    ASSERT_EQ(rec["table"].get_string().get(table), simdjson::SUCCESS);
    ASSERT_EQ(rec["key"]["i"].get_double().get(i), simdjson::SUCCESS);
    ASSERT_EQ(rec["base_item"]["text"].get_string().get(textValue), simdjson::SUCCESS);
    EXPECT_EQ(textValue.size(), 64 + static_cast<size_t>(i));
    EXPECT_TRUE(rec["peer_item"].is_null());
    seen.insert({std::string(table), static_cast<int64_t>(i)});
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
  // One record per line: every record line but the last ends with a comma.
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(lines, 1u + kThreads * kPerThread + 1u);
}

}  // namespace

namespace {

DiffRecord stamped(std::string ts, std::string type) {
  DiffRecord record;
  record.ts = std::move(ts);
  record.type = test::recordType(type);
  return record;
}

}  // namespace

// A resumed report is cut back to the position flushed for the checkpoint and goes on from there
// as if the records after it had never been written: same layout, same counts.
TEST_F(ReportWriterTest, ResumedReportGoesOnFromTheFlushedPosition) {
  struct Case {
    int before;  // records written before the flush
    int after;   // records written after it, then lost to a crash
  };
  for (const Case c : {Case{0, 0}, Case{0, 2}, Case{1, 1}, Case{2, 0}}) {
    ReportPosition position;
    {
      auto report = open();
      ASSERT_TRUE(report);
      for (int i = 0; i < c.before; ++i)
        report->write(stamped("T" + std::to_string(i), "item_diff"));
      auto flushed = report->flush();
      ASSERT_TRUE(flushed) << flushed.error().message;
      position = *flushed;
      for (int i = 0; i < c.after; ++i) report->write(stamped("X", "item_error"));
    }
    EXPECT_EQ(position.records, c.before);
    EXPECT_EQ(position.findings, c.before);

    auto resumed = ReportWriter::resume(dir_ / "out", "report.json", position);
    ASSERT_TRUE(resumed) << resumed.error().message;
    EXPECT_EQ((*resumed)->findings(), c.before);
    (*resumed)->write(stamped("T9", "table_summary"));
    (*resumed)->close();

    std::string body;
    for (int i = 0; i < c.before; ++i) {
      body += R"({"ts":"T)" + std::to_string(i) + R"(","type":"item_diff"},)" + "\n";
    }
    body += R"({"ts":"T9","type":"table_summary"})";
    EXPECT_EQ(reportWithFixedStart(), kHeader + body + "\n]}\n") << c.before << "/" << c.after;
  }
}

TEST_F(ReportWriterTest, ResumeRefusesAReportShorterThanTheCheckpointSays) {
  {
    auto report = open();
    ASSERT_TRUE(report);
  }
  const auto size = fs::file_size(reportPath());
  auto resumed =
      ReportWriter::resume(dir_ / "out", "report.json", ReportPosition{size + 1, 1, 1, 0});
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().message,
            "report json[" + reportPath().string() + "] holds " + std::to_string(size) +
                " bytes, fewer than the checkpoint's " + std::to_string(size + 1));
  auto missing = ReportWriter::resume(dir_ / "none", "report.json", {});
  ASSERT_FALSE(missing);
  const std::string path = (dir_.path() / "none" / "report.json").string();
  EXPECT_EQ(missing.error().message,
            "open report json[" + path + "] failed[open " + path + ": no such file or directory]");
}
