#pragma once

// How far a check has come, for the live progress line: the stage being checked and its counts.
// The checker names each stage as it begins and ends it; the pipelines count into it from every
// thread; one progress thread reads a snapshot whenever it draws. Counting is a relaxed atomic
// add, so that the check pays next to nothing for being watched.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "check/pass_kind.h"
#include "common/clock.h"
#include "common/thread_annotations.h"

namespace quorlet {

// What a stage checks: the table's own pass, one of its indexes, or the reverse pass over the
// peer table. The progress line names it (console/progress_text.h).
struct ProgressStage {
  PassKind kind = PassKind::Table;
  std::string table;  // the table scanned
  std::string index;  // in an index pass

  bool operator==(const ProgressStage&) const = default;
};

// One look at the progress.
struct ProgressSnapshot {
  std::optional<ProgressStage> stage;  // none before the first stage begins
  int64_t scanned = 0;                 // items scanned in this stage
  int64_t compared = 0;                // items looked up and settled in this stage
  int64_t findings = 0;       // differences, missing items and failed lookups of the whole run
  int64_t expectedItems = 0;  // items the stage is expected to scan; 0 when not known
  bool stageEnded = false;
  Clock::Duration elapsed{};  // since the stage began (until it ended, once it has)
  int64_t peerScanned = 0;    // items of the peer scanned in this stage, when it scans the peer
};

// Thread-safe: the counters are atomics, the stage's description is guarded by a mutex.
class Progress {
 public:
  // Times the stages on `clock`, which must outlive the progress.
  explicit Progress(const Clock& clock) : clock_(clock) {}

  // Starts a stage: its counts start from 0.
  // `expectedItems` (e.g. DescribeTable's ItemCount, which may be stale) gives the percent and
  // time left; 0 or less when unknown.
  void beginStage(ProgressStage stage, int64_t expectedItems);
  // The stage has gone through all its items.
  void endStage();

  void addScanned(int64_t items) { scanned_.fetch_add(items, std::memory_order_relaxed); }
  void addPeerScanned(int64_t items) { peerScanned_.fetch_add(items, std::memory_order_relaxed); }
  void addCompared() { compared_.fetch_add(1, std::memory_order_relaxed); }
  void addFinding() { findings_.fetch_add(1, std::memory_order_relaxed); }

  ProgressSnapshot snapshot() const;

 private:
  const Clock& clock_;

  std::atomic<int64_t> scanned_{0};
  std::atomic<int64_t> peerScanned_{0};
  std::atomic<int64_t> compared_{0};
  std::atomic<int64_t> findings_{0};

  mutable Mutex mutex_;
  std::optional<ProgressStage> stage_ QUORLET_GUARDED_BY(mutex_);
  int64_t expectedItems_ QUORLET_GUARDED_BY(mutex_) = 0;
  Clock::TimePoint began_ QUORLET_GUARDED_BY(mutex_){};
  Clock::TimePoint ended_ QUORLET_GUARDED_BY(mutex_){};
  bool stageEnded_ QUORLET_GUARDED_BY(mutex_) = false;
};

}  // namespace quorlet
