#pragma once

// What the engine's tests share: the options of a small, fast check between tables "src" and
// "dst", a report in a temporary directory, and ways to read that report back.

#include <simdjson.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "config/run_options.h"
#include "report/report_writer.h"
#include "support/test_support.h"

namespace quorlet::test {

inline RunOptions engineOptions(const std::string& outputDir) {
  RunOptions o;
  o.logLevel = "debug";
  o.source.table = "src";
  o.target.table = "dst";
  o.qpsFull = 100000;
  o.qpsFullBatchNum = 16;
  o.sample = 0;
  o.scanParallel = 4;
  o.checkParallel = 3;
  o.diffOutputFile = outputDir;
  o.diffOutputJson = "diff.json";
  o.checkMode = "source";
  return o;
}

// A report without table descriptions, as the engine's tests need no more.
inline std::unique_ptr<ReportWriter> openReport(const RunOptions& options) {
  auto report = ReportWriter::open(options.diffOutputFile, options.diffOutputJson, ReportMeta{});
  EXPECT_TRUE(report) << (report ? "" : report.error().message);
  return report ? std::move(*report) : nullptr;
}

// The records of a closed report, parsed.
struct ReportRecords {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::vector<simdjson::dom::object> records;

  explicit ReportRecords(const std::string& path) {
    root = parser.parse(simdjson::padded_string(readFile(path)));
    for (auto r : root["records"].get_array()) records.push_back(r.get_object());
  }

  std::vector<simdjson::dom::object> ofType(std::string_view type) const {
    std::vector<simdjson::dom::object> out;
    for (auto r : records) {
      if (std::string_view(r["type"]) == type) out.push_back(r);
    }
    return out;
  }
};

// The records part of a report (everything after the header line), without the time stamps.
inline std::string recordsWithoutTs(const std::string& report) {
  const std::string opening = "\"records\":[\n";
  auto at = report.find(opening);
  if (at == std::string::npos) return "<no records array in: " + report + ">";
  static const std::regex ts("\\{\"ts\":\"[^\"]*\",");
  return std::regex_replace(report.substr(at + opening.size()), ts, "{");
}

}  // namespace quorlet::test
