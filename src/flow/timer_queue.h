#pragma once

// Runs short tasks at chosen moments without a thread per wait. The DynamoDB client's retry
// delays and rate-limit waits are timers of the HTTP event loop (http/curl_transport.h); tests
// run them on a fake clock.

#include <functional>

#include "common/clock.h"

namespace quorlet {

class TimerQueue {
 public:
  using Task = std::function<void()>;

  virtual ~TimerQueue() = default;

  // Runs `task` once, at `when` or soon after (at once when it has passed), on the queue's own
  // thread. Thread-safe. Tasks must not block: they share that thread with every other timer.
  // Tasks still waiting when the queue is destroyed are dropped without running.
  virtual void runAt(Clock::TimePoint when, Task task) = 0;
};

}  // namespace quorlet
