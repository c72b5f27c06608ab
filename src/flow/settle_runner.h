#pragma once

// Where the answers of lookups are settled: decoded, compared and recorded. Lookups complete on
// whichever thread the client chooses, typically its I/O thread, which serves every other request
// of its endpoint meanwhile. With no pool threads a lookup is settled on the completing thread
// itself, which saves a hand-over between threads (a queue and a wake-up per answer) and, measured,
// costs less CPU and carries more lookups than a pool, even with 256 in flight on two cores. With
// pool threads a completion only hands its lookup over and returns: needed wherever settling may
// wait for something that the completing thread itself must do (the recheck queue's room, made by
// lookups that the same I/O thread serves). The choice is one number
// (PassPlan::settleThreads).
//
// Posting never waits for room: what is posted is bounded by the lookups in flight.
// Safe for concurrent use.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/thread_annotations.h"
#include "flow/thread_start.h"

namespace quorlet {

template <typename Job>
class SettleRunner {
 public:
  // Runs `settle(job)` for each posted job, on one of `threads` threads of its own, or on the
  // posting thread when `threads` is 0. See started() before posting anything.
  SettleRunner(int threads, std::function<void(Job)> settle) : settle_(std::move(settle)) {
    for (int i = 0; i < threads; ++i) {
      auto thread = startThread("settling", [this] { work(); });
      if (!thread) {
        started_ = tl::unexpected(thread.error());
        break;
      }
      threads_.push_back(std::move(*thread));
    }
  }

  // Settles whatever was posted, then joins the threads. Also waits for posts still on their way
  // out of post (see there).
  ~SettleRunner() {
    {
      MutexLock lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
    while (posting_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }

  SettleRunner(const SettleRunner&) = delete;
  SettleRunner& operator=(const SettleRunner&) = delete;

  // The error of a thread that could not be started: the runner must then not be posted to (the
  // threads started are joined by the destructor as always).
  const Status& started() const { return started_; }

  // Wakes a worker only if one sleeps, and only after the unlock, so that it does not wake just
  // to wait for the mutex this thread still holds. Once the job is settled its owner may destroy
  // the runner while this thread is still in post: posting_ holds the destructor back until the
  // wake-up has been sent.
  void post(Job job) {
    if (threads_.empty()) {
      settle_(std::move(job));
      return;
    }
    posting_.fetch_add(1, std::memory_order_relaxed);
    bool wake = false;
    {
      MutexLock lock(mutex_);
      posted_.push_back(std::move(job));
      wake = sleeping_ > 0;
    }
    if (wake) wake_.notify_one();
    posting_.fetch_sub(1, std::memory_order_release);
  }

 private:
  // Takes everything posted at once, so that a busy pool pays one lock per round, not per job.
  void work() {
    std::vector<Job> taken;
    for (;;) {
      {
        MutexLock lock(mutex_);
        while (!stopping_ && posted_.empty()) {
          ++sleeping_;
          lock.wait(wake_);
          --sleeping_;
        }
        if (posted_.empty()) return;  // stopping, and nothing left
        taken.swap(posted_);
      }
      for (Job& job : taken) settle_(std::move(job));
      taken.clear();
    }
  }

  const std::function<void(Job)> settle_;
  Status started_;    // set in the constructor, read-only afterwards
  Mutex mutex_;
  std::condition_variable wake_;
  std::vector<Job> posted_ QUORLET_GUARDED_BY(mutex_);
  bool stopping_ QUORLET_GUARDED_BY(mutex_) = false;
  int sleeping_ QUORLET_GUARDED_BY(mutex_) = 0;  // workers waiting on wake_
  std::atomic<int> posting_{0};       // posts between their first step and their last
  std::vector<std::thread> threads_;  // set in the constructor, read-only afterwards
};

}  // namespace quorlet
