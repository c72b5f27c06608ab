#include "check/progress.h"

namespace quorlet {

void Progress::beginStage(ProgressStage stage, int64_t expectedItems) {
  MutexLock lock(mutex_);
  stage_ = std::move(stage);
  expectedItems_ = expectedItems > 0 ? expectedItems : 0;
  began_ = clock_.now();
  stageEnded_ = false;
  scanned_.store(0, std::memory_order_relaxed);
  peerScanned_.store(0, std::memory_order_relaxed);
  compared_.store(0, std::memory_order_relaxed);
}

void Progress::endStage() {
  MutexLock lock(mutex_);
  if (stageEnded_ || !stage_) return;
  ended_ = clock_.now();
  stageEnded_ = true;
}

ProgressSnapshot Progress::snapshot() const {
  ProgressSnapshot snapshot;
  {
    MutexLock lock(mutex_);
    snapshot.stage = stage_;
    snapshot.expectedItems = expectedItems_;
    snapshot.stageEnded = stageEnded_;
    snapshot.elapsed = (stageEnded_ ? ended_ : clock_.now()) - began_;
  }
  snapshot.scanned = scanned_.load(std::memory_order_relaxed);
  snapshot.peerScanned = peerScanned_.load(std::memory_order_relaxed);
  snapshot.compared = compared_.load(std::memory_order_relaxed);
  snapshot.findings = findings_.load(std::memory_order_relaxed);
  return snapshot;
}

}  // namespace quorlet
