#pragma once

// Where the answers of lookups are settled: decoded, compared and recorded. Lookups complete on
// whichever thread the client chooses, typically its I/O thread, which serves every other request
// of its endpoint meanwhile: it must not be held up by the comparison of a large item or by a
// report write. So, by default, a completion only hands its lookup over to a small fixed pool and
// returns. With no pool threads the lookup is settled on the completing thread itself, which
// saves the hand-off (a queue and a wake-up per answer); which is better is a matter of
// measurement, and the choice is one number (PipelineSpec::settleThreads).
//
// Posting never waits for room: what is posted is bounded by the lookups in flight.
// Safe for concurrent use.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorlet {

template <typename Job>
class SettleRunner {
 public:
  // Runs `settle(job)` for each posted job, on one of `threads` threads of its own, or on the
  // posting thread when `threads` is 0.
  SettleRunner(int threads, std::function<void(Job)> settle) : settle_(std::move(settle)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }

  // Settles whatever was posted, then joins the threads.
  ~SettleRunner() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  SettleRunner(const SettleRunner&) = delete;
  SettleRunner& operator=(const SettleRunner&) = delete;

  // Notifies while holding the lock: once the job is settled, its owner may destroy the runner
  // (while this thread is still in post), so nothing of it may be touched after the unlock.
  void post(Job job) {
    if (threads_.empty()) {
      settle_(std::move(job));
      return;
    }
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(job));
    wake_.notify_one();
  }

 private:
  // Takes everything posted at once, so that a busy pool pays one lock per round, not per job.
  void work() {
    std::vector<Job> taken;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !posted_.empty(); });
        if (posted_.empty()) return;  // stopping, and nothing left
        taken.swap(posted_);
      }
      for (Job& job : taken) settle_(std::move(job));
      taken.clear();
    }
  }

  const std::function<void(Job)> settle_;
  std::mutex mutex_;  // guards posted_ and stopping_
  std::condition_variable wake_;
  std::vector<Job> posted_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // set in the constructor, read-only afterwards
};

}  // namespace quorlet
