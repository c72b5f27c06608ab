#pragma once

// The thread that saves a run's checkpoint every few seconds, from construction until
// destruction.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "check/page_ledger.h"

namespace quorlet {

class CheckpointKeeper {
 public:
  static constexpr std::chrono::seconds kInterval{5};

  // `ledger` must outlive the keeper.
  explicit CheckpointKeeper(PageLedger& ledger, std::chrono::milliseconds interval = kInterval);
  ~CheckpointKeeper();

  CheckpointKeeper(const CheckpointKeeper&) = delete;
  CheckpointKeeper& operator=(const CheckpointKeeper&) = delete;

 private:
  void loop();

  PageLedger& ledger_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorlet
