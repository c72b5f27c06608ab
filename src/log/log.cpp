#include "log/log.h"

#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "common/file.h"
#include "common/thread_annotations.h"
#include "log/default_writer.h"
#include "log/source_name.h"

namespace quorlet::logging {
namespace {

// No writer takes records at this level: the table is empty.
constexpr int kNoWriter = static_cast<int>(Level::Critical) + 1;

struct Entry {
  std::string name;
  Level minLevel;
  std::shared_ptr<Writer> writer;
};

// The writer table: `mutex` is held shared for logging, alone for changes. `lowest` mirrors the
// lowest minimum level in `entries` so that a call below every writer can return without touching
// the lock; it is written only under the exclusive lock.
struct Facility {
  explicit Facility(Entry first) { entries.push_back(std::move(first)); }

  SharedMutex mutex;
  std::vector<Entry> entries QUORLET_GUARDED_BY(mutex);
};

// Starts at CRITICAL because the default writer is there from program start; constant
// initialisation keeps enabled() free of any set-up cost.
std::atomic<int> lowest{static_cast<int>(Level::Critical)};

// Built on first use and never destroyed: worker threads may still log while the process exits.
Facility& facility() {
  static Facility* f = new Facility(Entry{"stdout", Level::Critical, makeDefaultWriter()});
  return *f;
}

void recomputeLowest(const std::vector<Entry>& entries) {
  int low = kNoWriter;
  for (const auto& e : entries) low = std::min(low, static_cast<int>(e.minLevel));
  lowest.store(low, std::memory_order_relaxed);
}

std::vector<Entry> takeAll() {
  Facility& f = facility();
  WriterLock lock(f.mutex);
  std::vector<Entry> taken = std::move(f.entries);
  f.entries.clear();
  recomputeLowest(f.entries);
  return taken;
}

}  // namespace

void addWriter(const std::string& name, Level minLevel, std::shared_ptr<Writer> writer) {
  std::shared_ptr<Writer> replaced;
  {
    Facility& f = facility();
    WriterLock lock(f.mutex);
    bool found = false;
    for (auto& e : f.entries) {
      if (e.name == name) {
        replaced = std::exchange(e.writer, std::move(writer));
        e.minLevel = minLevel;
        found = true;
        break;
      }
    }
    if (!found) f.entries.push_back(Entry{name, minLevel, std::move(writer)});
    recomputeLowest(f.entries);
  }
  if (replaced) replaced->close();
}

bool enabled(Level level) noexcept {
  return static_cast<int>(level) >= lowest.load(std::memory_order_relaxed);
}

void dispatch(Level level, const std::source_location& where, std::string message) {
  Facility& f = facility();
  ReaderLock lock(f.mutex);
  bool any = false;
  for (const auto& e : f.entries) any = any || e.minLevel <= level;
  if (!any) return;
  Record record{level, std::chrono::system_clock::now(),
                fmt::format("{}:{}", shortFunctionName(where.function_name()), where.line()),
                std::move(message)};
  for (const auto& e : f.entries) {
    if (e.minLevel <= level) e.writer->write(record);
  }
}

void close() {
  for (auto& e : takeAll()) e.writer->close();
}

void crashWithMessage(const std::source_location& where, std::string message) {
  // Two tasks may fail at once; the first one ends the process and the others wait for that.
  static std::atomic<bool> crashing{false};
  if (crashing.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (enabled(Level::Critical)) dispatch(Level::Critical, where, message);
  close();
  message.push_back('\n');
  // Nothing sensible is left to do about a failed write to standard error.
  writeAll(STDERR_FILENO, message);
  ::_exit(2);
}

}  // namespace quorlet::logging
