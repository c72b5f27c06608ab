#pragma once

// What the unit tests share: captured log lines, a temporary directory per test, a fixed time
// zone, and reading a file whole.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"
#include "log/log.h"
#include "report/record_type.h"

namespace quorlet::test {

// The record type a report names, failing the test for a name no record type has.
inline RecordType recordType(std::string_view name) {
  const auto type = recordTypeNamed(name);
  if (!type) ADD_FAILURE() << "no record type is named " << name;
  return type.value_or(RecordType::ItemDiff);
}

// Keeps every record it is given.
class CaptureWriter : public logging::Writer {
 public:
  void write(const logging::Record& record) override {
    MutexLock lock(mutex_);
    records_.push_back(record);
  }
  void close() override {
    MutexLock lock(mutex_);
    closed_ = true;
  }

  std::vector<logging::Record> records() const {
    MutexLock lock(mutex_);
    return records_;
  }

  // The messages of one level, in the order they were logged.
  std::vector<std::string> messages(logging::Level level) const {
    MutexLock lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }

  bool closed() const {
    MutexLock lock(mutex_);
    return closed_;
  }

 private:
  mutable Mutex mutex_;
  std::vector<logging::Record> records_ QUORLET_GUARDED_BY(mutex_);
  bool closed_ QUORLET_GUARDED_BY(mutex_) = false;
};

// Registers a fresh capture writer at `level` under one name, replacing the previous test's.
inline std::shared_ptr<CaptureWriter> captureLog(logging::Level level = logging::Level::Debug) {
  auto writer = std::make_shared<CaptureWriter>();
  logging::addWriter("test-capture", level, writer);
  return writer;
}

// A fresh empty directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "quorlet-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Sets TZ for the lifetime of the guard, then puts back what was there.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Waits until `condition` holds, which another thread brings about; false if it still does not
// after a long while. The limit only keeps a broken build from hanging: no test depends on how
// soon the condition holds.
inline bool eventually(const std::function<bool()>& condition) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorlet::test
