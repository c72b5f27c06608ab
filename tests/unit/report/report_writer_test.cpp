#include <fcntl.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/options.h"
#include "log/log.h"
#include "report/report.h"

namespace {

namespace fs = std::filesystem;

// Keeps every log line at or above INFO so that the writer's messages can be asserted.
class CaptureWriter : public logging::Writer {
 public:
  void LogWrite(const logging::Record& record) override {
    std::lock_guard lock(mu_);
    lines_.push_back({record.level, record.message});
  }
  void Close() override {}
  std::vector<std::pair<logging::Level, std::string>> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;  // guards lines_
  std::vector<std::pair<logging::Level, std::string>> lines_;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ReportWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorlet-report-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    Opts = Options{};
    Opts.DiffOutputFile = (root_ / "out").string();
    Opts.DiffOutputJSON = "report.json";
    Opts.CheckMode = "source";
    Opts.Sample = 0;
    Opts.ScanParallel = 1;
    Opts.CheckParallel = 8;
    Opts.QpsFull = 10000;
    Opts.QpsFullBatchNum = 128;
    Opts.SourceTable = "orders";
    Opts.TargetTable = "orders_copy";
    capture_ = std::make_shared<CaptureWriter>();
    logging::addWriter("report-test", logging::Level::Info, capture_);
  }
  void TearDown() override {
    closeReporter();
    logging::addWriter("report-test", logging::Level::Critical, std::make_shared<CaptureWriter>());
    fs::remove_all(root_);
  }

  fs::path reportPath() const { return root_ / "out" / "report.json"; }

  // The file with the header's start time replaced by a fixed one.
  std::string reportWithFixedStart() const {
    static const std::regex start(R"("start_time":"[^"]*")");
    return std::regex_replace(readFile(reportPath()), start,
                              R"("start_time":"2024-05-06T07:08:09.25+02:00")",
                              std::regex_constants::format_first_only);
  }

  fs::path root_;
  std::shared_ptr<CaptureWriter> capture_;
};

const char* kHeader =
    R"({"meta":{"schema_version":"1","start_time":"2024-05-06T07:08:09.25+02:00",)"
    R"("check_mode":"source","sample":0,"scan_parallel":1,"check_parallel":8,"qps_full":10000,)"
    R"("qps_full_batch_num":128,"source_table":"orders","target_table":"orders_copy"},"records":[)"
    "\n";

TEST_F(ReportWriter, ExampleReportWithOneRecord) {
  TableDesc source{"orders", {"id", ""}, {}};
  TableDesc target{"orders_copy", {"id", "day"}, {}};
  ASSERT_TRUE(initReporterWithDesc(source, target));
  DiffRecord r;
  r.Ts = "2024-05-06T07:08:09+02:00";
  r.Type = "table_schema_diff";
  r.Table = "orders";
  r.Peer = "orders_copy";
  r.Error = "sort key mismatch: source[] vs target[day]";
  writeRecord(r);
  closeReporter();
  EXPECT_EQ(
      reportWithFixedStart(),
      R"({"meta":{"schema_version":"1","start_time":"2024-05-06T07:08:09.25+02:00","check_mode":"source","sample":0,"scan_parallel":1,"check_parallel":8,"qps_full":10000,"qps_full_batch_num":128,"source_table":"orders","target_table":"orders_copy","source_desc":{"table_name":"orders","primary_key":{"partition_key":"id"}},"target_desc":{"table_name":"orders_copy","primary_key":{"partition_key":"id","sort_key":"day"}}},"records":[)"
      "\n"
      R"({"ts":"2024-05-06T07:08:09+02:00","type":"table_schema_diff","table":"orders","peer":"orders_copy","error":"sort key mismatch: source[] vs target[day]"})"
      "\n]}\n");
  auto lines = capture_->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, logging::Level::Info);
  EXPECT_EQ(lines[0].second, "Report: " + reportPath().string());
}

TEST_F(ReportWriter, LayoutWithNoneOneAndTwoRecords) {
  DiffRecord a;
  a.Ts = "T1";
  a.Type = "a";
  DiffRecord b;
  b.Ts = "T2";
  b.Type = "b";
  struct Case {
    std::vector<DiffRecord> records;
    std::string body;
  };
  const Case cases[] = {
      {{}, "\n]}\n"},
      {{a},
       R"({"ts":"T1","type":"a"})"
       "\n]}\n"},
      {{a, b},
       R"({"ts":"T1","type":"a"})"
       ",\n"
       R"({"ts":"T2","type":"b"})"
       "\n]}\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(initReporterWithDesc(std::nullopt, std::nullopt));
    for (const auto& r : c.records) writeRecord(r);
    closeReporter();
    EXPECT_EQ(reportWithFixedStart(), kHeader + c.body) << c.records.size();
  }
}

TEST_F(ReportWriter, EmptyTimeStampIsFilledWithTheTimeOfWriting) {
  ASSERT_TRUE(initReporterWithDesc(std::nullopt, std::nullopt));
  DiffRecord r;
  r.Type = "table_summary";
  r.Summary = TableSummary{};
  writeRecord(r);
  EXPECT_EQ(r.Ts, "");  // the caller's record is left as it was
  closeReporter();
  std::string text = readFile(reportPath());
  std::regex record(
      R"re(\n\{"ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?(Z|[+-]\d\d:\d\d)",)re"
      R"re("type":"table_summary","summary":\{"compared":0,"diff":0,"missing":0,"error":0\}\}\n\]\}\n$)re");
  EXPECT_TRUE(std::regex_search(text, record)) << text;
  std::regex start(
      R"re("start_time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?(Z|[+-]\d\d:\d\d)")re");
  EXPECT_TRUE(std::regex_search(text, start)) << text;
}

TEST_F(ReportWriter, RecordThatCannotBeEncodedIsDroppedWithAWarning) {
  ASSERT_TRUE(initReporterWithDesc(std::nullopt, std::nullopt));
  DiffRecord bad;
  bad.Ts = "T0";
  bad.Type = "item_diff";
  bad.Table = "orders";
  bad.Base = "source";
  bad.Peer = "target";
  bad.Key = ValueMap{{"id", Value{std::string("k1")}}};
  bad.BaseItem = Value{ValueMap{{"n", Value{std::nan("")}}}};
  bad.CmpDiff = "n: 1 -> NaN";
  writeRecord(bad);
  DiffRecord good;
  good.Ts = "T1";
  good.Type = "a";
  writeRecord(good);  // still the first record: no separator before it
  closeReporter();
  EXPECT_EQ(reportWithFixedStart(), std::string(kHeader) + R"({"ts":"T1","type":"a"})"
                                                           "\n]}\n");
  auto lines = capture_->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].first, logging::Level::Warning);
  EXPECT_EQ(lines[1].second,
            "marshal diff record failed[json: unsupported value: NaN], record={Ts:T0 "
            "Type:item_diff Table:orders Base:source Peer:target IndexName: MissingIn: "
            "Key:map[id:k1] BaseItem:map[n:NaN] PeerItem:<nil> CmpDiff:n: 1 -> NaN Error: "
            "Missing: Summary:<nil>}");
}

TEST_F(ReportWriter, ExistingReportIsTruncated) {
  fs::create_directories(root_ / "out");
  std::ofstream(reportPath()) << std::string(10000, 'x');
  ASSERT_TRUE(initReporterWithDesc(std::nullopt, std::nullopt));
  closeReporter();
  EXPECT_EQ(reportWithFixedStart(), std::string(kHeader) + "\n]}\n");
}

TEST_F(ReportWriter, DirectoryIsCreatedWithItsParentsAndThePathCleaned) {
  Opts.DiffOutputFile = (root_ / "a/./b//c/../d").string();
  Opts.DiffOutputJSON = "./r.json";
  ASSERT_TRUE(initReporterWithDesc(std::nullopt, std::nullopt));
  closeReporter();
  EXPECT_TRUE(fs::is_directory(root_ / "a/b/d"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "a/b/d/r.json"));
  EXPECT_EQ(capture_->lines().at(0).second, "Report: " + (root_ / "a/b/d/r.json").string());
}

TEST_F(ReportWriter, OpeningErrors) {
  std::ofstream(root_ / "file") << "x";
  std::string file = (root_ / "file").string();
  std::string out = (root_ / "out").string();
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
    Opts.DiffOutputFile = c.dir;
    Opts.DiffOutputJSON = c.name;
    auto st = initReporterWithDesc(std::nullopt, std::nullopt);
    ASSERT_FALSE(st) << c.message;
    EXPECT_EQ(st.error().message, c.message);
  }
  EXPECT_TRUE(fs::is_directory(root_ / "out"));
  EXPECT_FALSE(fs::exists(root_ / "out" / "sub"));
  EXPECT_TRUE(capture_->lines().empty());

  // No report is open after a failure: a later init opens one.
  Opts.DiffOutputJSON = "report.json";
  ASSERT_TRUE(initReporterWithDesc(std::nullopt, std::nullopt));
  closeReporter();
  EXPECT_EQ(reportWithFixedStart(), std::string(kHeader) + "\n]}\n");
}

TEST_F(ReportWriter, HeaderWriteFailureClosesTheFile) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
  Opts.DiffOutputFile = "/dev";
  Opts.DiffOutputJSON = "full";
  auto st = initReporterWithDesc(std::nullopt, std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "write report header failed[write /dev/full: no space left on device]");
  DiffRecord r;
  r.Type = "a";
  writeRecord(r);  // nothing open: nothing happens
  closeReporter();
  EXPECT_TRUE(capture_->lines().empty());
}

TEST_F(ReportWriter, SecondInitLeavesTheFirstReportInUse) {
  ASSERT_TRUE(initReporterWithDesc(std::nullopt, std::nullopt));
  Opts.DiffOutputJSON = "other.json";
  ASSERT_TRUE(initReporterWithDesc(TableDesc{"x", {"p", ""}, {}}, std::nullopt));
  DiffRecord r;
  r.Ts = "T1";
  r.Type = "a";
  writeRecord(r);
  closeReporter();
  EXPECT_FALSE(fs::exists(root_ / "out" / "other.json"));
  EXPECT_EQ(reportWithFixedStart(), std::string(kHeader) + R"({"ts":"T1","type":"a"})"
                                                           "\n]}\n");
  EXPECT_EQ(capture_->lines().size(), 1u);
}

TEST_F(ReportWriter, WriteAndCloseWithoutAnOpenReportDoNothing) {
  DiffRecord r;
  r.Type = "a";
  writeRecord(r);
  closeReporter();
  EXPECT_FALSE(fs::exists(root_ / "out"));

  ASSERT_TRUE(initReporterWithDesc(std::nullopt, std::nullopt));
  closeReporter();
  std::string closed = readFile(reportPath());
  writeRecord(r);
  closeReporter();
  EXPECT_EQ(readFile(reportPath()), closed);
  EXPECT_EQ(capture_->lines().size(), 1u);
}

TEST_F(ReportWriter, RecordsFromManyThreadsStayWhole) {
  ASSERT_TRUE(initReporterWithDesc(std::nullopt, std::nullopt));
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        DiffRecord r;
        r.Type = "item_diff";
        r.Table = "t" + std::to_string(t);
        r.Key = ValueMap{{"i", Value{static_cast<double>(i)}}};
        r.BaseItem = Value{ValueMap{{"text", Value{std::string(64 + i, 'x')}},
                                    {"list", Value{ValueList{Value{1.5}, Value{}, Value{true}}}}}};
        r.PeerItem = Value{};
        r.CmpDiff = "line\nbreak";
        writeRecord(std::move(r));
      }
    });
  }
  for (auto& th : threads) th.join();
  closeReporter();

  std::string text = readFile(reportPath());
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
