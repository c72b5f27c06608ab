#pragma once

// The thread that saves a run's checkpoint every few seconds, from construction until
// destruction (when it could be started: see started()).

#include <chrono>
#include <condition_variable>
#include <thread>

#include "check/page_ledger.h"
#include "common/error.h"
#include "common/thread_annotations.h"

namespace quorlet {

class CheckpointKeeper {
 public:
  static constexpr std::chrono::seconds kInterval{5};

  // `ledger` must outlive the keeper.
  explicit CheckpointKeeper(PageLedger& ledger, std::chrono::milliseconds interval = kInterval);
  ~CheckpointKeeper();

  CheckpointKeeper(const CheckpointKeeper&) = delete;
  CheckpointKeeper& operator=(const CheckpointKeeper&) = delete;

  // The error of a thread that could not be started: then nothing is saved.
  const Status& started() const { return started_; }

 private:
  void loop();

  PageLedger& ledger_;
  const std::chrono::milliseconds interval_;
  Mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ QUORLET_GUARDED_BY(mutex_) = false;
  Status started_;  // set in the constructor, read-only afterwards
  std::thread thread_;
};

}  // namespace quorlet
