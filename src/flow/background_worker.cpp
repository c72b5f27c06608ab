#include "flow/background_worker.h"

#include "flow/thread_start.h"

namespace quorlet {

BackgroundWorker::~BackgroundWorker() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void BackgroundWorker::post(Task task) {
  {
    MutexLock lock(mutex_);
    if (!thread_.joinable()) {
      auto started = startThread("background", [this] { run(); });
      if (started) thread_ = std::move(*started);
    }
    if (thread_.joinable()) {
      tasks_.push_back(std::move(task));
      task = nullptr;
    }
  }
  // No thread to run it: late on this one rather than never.
  if (task) {
    task();
    return;
  }
  wake_.notify_one();
}

void BackgroundWorker::run() {
  MutexLock lock(mutex_);
  for (;;) {
    lock.wait(wake_, [this]() QUORLET_REQUIRES(mutex_) { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, and nothing left to do
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace quorlet
