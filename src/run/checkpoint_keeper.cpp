#include "run/checkpoint_keeper.h"

#include "flow/thread_start.h"

namespace quorlet {

CheckpointKeeper::CheckpointKeeper(PageLedger& ledger, std::chrono::milliseconds interval)
    : ledger_(ledger), interval_(interval) {
  auto thread = startThread("checkpoint", [this] { loop(); });
  if (!thread) {
    started_ = tl::unexpected(thread.error());
    return;
  }
  thread_ = std::move(*thread);
}

CheckpointKeeper::~CheckpointKeeper() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CheckpointKeeper::loop() {
  MutexLock lock(mutex_);
  for (;;) {
    if (lock.waitFor(wake_, interval_, [this]() QUORLET_REQUIRES(mutex_) { return stopping_; })) {
      return;
    }
    lock.unlock();
    ledger_.save();
    lock.lock();
  }
}

}  // namespace quorlet
