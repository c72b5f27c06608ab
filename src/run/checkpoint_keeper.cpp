#include "run/checkpoint_keeper.h"

namespace quorlet {

CheckpointKeeper::CheckpointKeeper(PageLedger& ledger, std::chrono::milliseconds interval)
    : ledger_(ledger), interval_(interval), thread_([this] { loop(); }) {}

CheckpointKeeper::~CheckpointKeeper() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CheckpointKeeper::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) return;
    lock.unlock();
    ledger_.save();
    lock.lock();
  }
}

}  // namespace quorlet
