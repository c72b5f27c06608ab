#pragma once

// Why a run stops before its end, shared by everything that may ask for the stop (the lookup
// error limit, a signal) and everything that must heed it (each pipeline).
//
// A stop is asked for once: the first reason stays. Whoever must react at once rather than at
// its next look registers a callback (a pipeline closes its queues so that no stage stays
// blocked); callbacks run on the thread that asks for the stop, under the token's lock, so a
// callback that is removed is never running once `remove` returns. A callback must not ask for a
// stop or register itself again. Thread-safe.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace quorlet {

enum class StopReason { None, Interrupted, Aborted };

class StopToken {
 public:
  using CallbackId = uint64_t;

  // True for the call that stopped the run; later calls change nothing.
  bool request(StopReason reason) {
    std::lock_guard lock(mutex_);
    if (reason_.load(std::memory_order_relaxed) != StopReason::None) return false;
    reason_.store(reason, std::memory_order_release);
    for (auto& [id, callback] : callbacks_) callback();
    return true;
  }

  bool stopped() const { return reason() != StopReason::None; }
  StopReason reason() const { return reason_.load(std::memory_order_acquire); }

  // Runs `callback` now when the run has already stopped; otherwise at the stop.
  CallbackId add(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    if (reason_.load(std::memory_order_relaxed) != StopReason::None) callback();
    callbacks_.emplace_back(++lastId_, std::move(callback));
    return lastId_;
  }

  void remove(CallbackId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(callbacks_, [id](const auto& entry) { return entry.first == id; });
  }

 private:
  std::mutex mutex_;  // guards callbacks_ and lastId_, and orders the stop before callbacks run
  std::vector<std::pair<CallbackId, std::function<void()>>> callbacks_;
  CallbackId lastId_ = 0;
  std::atomic<StopReason> reason_{StopReason::None};
};

}  // namespace quorlet
