#pragma once

// Shared helpers of the engine's tests: captured log lines, a fresh report per test, options.

#include <simdjson.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "config/options.h"
#include "log/log.h"
#include "report/report.h"

class CaptureWriter : public logging::Writer {
 public:
  void LogWrite(const logging::Record& record) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(record);
  }
  void Close() override {}

  std::vector<std::string> messages(logging::Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : lines_) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;  // guards lines_
  std::vector<logging::Record> lines_;
};

// Registers a fresh capture writer at DEBUG under one name, replacing the previous test's.
inline std::shared_ptr<CaptureWriter> captureLog(logging::Level level = logging::Level::Debug) {
  auto writer = std::make_shared<CaptureWriter>();
  logging::addWriter("test-capture", level, writer);
  return writer;
}

// Options of a small, fast check between tables "src" and "dst".
inline void setTestOptions(const std::string& outputDir) {
  Opts = Options{};
  Opts.LogLevel = "debug";
  Opts.SourceTable = "src";
  Opts.TargetTable = "dst";
  Opts.QpsFull = 100000;
  Opts.QpsFullBatchNum = 16;
  Opts.Sample = 0;
  Opts.ScanParallel = 4;
  Opts.CheckParallel = 3;
  Opts.DiffOutputFile = outputDir;
  Opts.DiffOutputJSON = "diff.json";
  Opts.CheckMode = "source";
}

// Under the working directory (the build tree), so that sanitizer builds run side by side do not
// share it, and a death test's child process finds the same directory as its parent.
inline std::string freshOutputDir(const std::string& name) {
  auto dir = std::filesystem::current_path() / "check-test-output" / name;
  std::filesystem::remove_all(dir);
  return dir.string();
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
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
