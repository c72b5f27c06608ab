#include "check/qos.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Shared by the owning worker and the ticker thread. The ticker holds its own reference, so the
// state stays valid until the ticker's last tick even after the Qos itself is gone.
struct Qos::State {
  int64_t limit = 1;
  std::chrono::milliseconds tick{1000};
  std::atomic<bool> closed{false};
  std::atomic<bool> ended{false};
  mutable std::mutex mutex;  // guards tokens
  std::condition_variable tokenReady;
  int64_t tokens = 0;
};

namespace {

void runTicker(std::shared_ptr<Qos::State> state) {
  for (;;) {
    std::this_thread::sleep_for(state->tick);
    if (state->closed.load(std::memory_order_acquire)) break;
    {
      // Offering `limit` tokens one by one, dropping those that find the bucket full, leaves the
      // bucket exactly full.
      std::lock_guard lock(state->mutex);
      state->tokens = state->limit;
    }
    state->tokenReady.notify_all();
  }
  state->ended.store(true, std::memory_order_release);
}

}  // namespace

Qos::Qos(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Dropping the limiter without Close would leave its ticker running for ever.
Qos::~Qos() {
  Close();
}

void Qos::take() {
  std::unique_lock lock(state_->mutex);
  state_->tokenReady.wait(lock, [&] { return state_->tokens > 0; });
  --state_->tokens;
}

bool Qos::tryTake() {
  std::lock_guard lock(state_->mutex);
  if (state_->tokens == 0) return false;
  --state_->tokens;
  return true;
}

void Qos::Close() {
  state_->closed.store(true, std::memory_order_release);
}

int64_t Qos::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->tokens;
}

bool Qos::tickerEnded() const {
  return state_->ended.load(std::memory_order_acquire);
}

std::unique_ptr<Qos> StartQoS(int64_t limit, std::chrono::milliseconds tick) {
  auto state = std::make_shared<Qos::State>();
  state->limit = std::max<int64_t>(limit, 1);
  state->tick = tick;
  std::thread(runTicker, state).detach();
  return std::make_unique<Qos>(std::move(state));
}
