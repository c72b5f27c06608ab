#pragma once

// A request that a run stop early, and why: made once by whoever decides (the signal watcher on
// SIGINT/SIGTERM, a limit on errors), seen by every part of the run that can stop. Thread-safe;
// the first request wins and later ones change nothing.

#include <atomic>
#include <stop_token>

namespace quorlet {

enum class StopReason { None, Interrupted, Aborted };

class StopRequest {
 public:
  // True when this call made the request, false when one was made before.
  bool request(StopReason reason) {
    StopReason none = StopReason::None;
    if (reason == StopReason::None || !reason_.compare_exchange_strong(none, reason)) return false;
    source_.request_stop();
    return true;
  }

  StopReason reason() const { return reason_.load(); }
  bool requested() const { return reason() != StopReason::None; }

  // For std::stop_callback: whoever must be woken when a stop comes registers one on it. The
  // callback runs on the requesting thread, or at once when the stop came before.
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::atomic<StopReason> reason_{StopReason::None};
  std::stop_source source_;
};

}  // namespace quorlet
