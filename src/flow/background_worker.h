#pragma once

// One thread for the rare work that may block and so must not run on an event loop (asking a
// credentials provider for a renewal, say). The thread starts with the first task and ends with
// the worker: a run that never needs it never starts it. When the system will not start it, a
// task runs on the thread that posts it: it may then hold that thread up, but it is not lost.

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "common/thread_annotations.h"

namespace quorlet {

class BackgroundWorker {
 public:
  using Task = std::function<void()>;

  BackgroundWorker() = default;
  // Runs the tasks still queued, then joins the thread.
  ~BackgroundWorker();
  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;

  // Queues `task`; tasks run one at a time, in the order posted. Thread-safe.
  void post(Task task);

 private:
  void run();

  // wake_ is signalled when tasks_ or stopping_ changes. thread_ is started under the lock and
  // joined by the destructor.
  Mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_ QUORLET_GUARDED_BY(mutex_);
  bool stopping_ QUORLET_GUARDED_BY(mutex_) = false;
  std::thread thread_ QUORLET_GUARDED_BY(mutex_);
};

}  // namespace quorlet
