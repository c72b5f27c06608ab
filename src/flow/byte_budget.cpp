#include "flow/byte_budget.h"

#include <algorithm>

namespace quorlet {

bool ByteBudget::acquire(std::size_t bytes) {
  return acquireUntil(bytes, std::nullopt) == Acquired::Yes;
}

ByteBudget::Acquired ByteBudget::acquireFor(std::size_t bytes, std::chrono::milliseconds timeout) {
  return acquireUntil(bytes, std::chrono::steady_clock::now() + timeout);
}

ByteBudget::Acquired ByteBudget::acquireUntil(
    std::size_t bytes, std::optional<std::chrono::steady_clock::time_point> deadline) {
  MutexLock lock(mutex_);
  const auto freeBytes = [&]() QUORLET_REQUIRES(mutex_) { return limit_ - std::min(held_, limit_); };
  if (!closed_ && held_ != 0 && bytes > freeBytes()) {
    // A need of the whole budget or more is met only once nothing is held.
    const std::size_t need = bytes > limit_ - slack_ ? SIZE_MAX : bytes + slack_;
    while (!closed_ && held_ != 0 && need > freeBytes()) {
      if (deadline && std::chrono::steady_clock::now() >= *deadline) return Acquired::TimedOut;
      wanted_ = std::min(wanted_, need);
      ++waiting_;
      if (deadline) {
        lock.waitUntil(released_, *deadline);
      } else {
        lock.wait(released_);
      }
      --waiting_;
    }
  }
  if (closed_) return Acquired::Closed;
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return Acquired::Yes;
}

void ByteBudget::release(std::size_t bytes) {
  if (bytes == 0) return;
  bool wake = false;
  {
    MutexLock lock(mutex_);
    held_ -= std::min(bytes, held_);
    if (waiting_ > 0 && (held_ == 0 || limit_ - std::min(held_, limit_) >= wanted_)) {
      wanted_ = SIZE_MAX;
      wake = true;
    }
  }
  if (wake) released_.notify_all();
}

void ByteBudget::settle(std::size_t held, std::size_t actual) {
  if (actual <= held) {
    release(held - actual);
    return;
  }
  MutexLock lock(mutex_);
  held_ += actual - held;
  peak_ = std::max(peak_, held_);
}

void ByteBudget::close() {
  {
    MutexLock lock(mutex_);
    closed_ = true;
  }
  released_.notify_all();
}

std::size_t ByteBudget::held() const {
  MutexLock lock(mutex_);
  return held_;
}

std::size_t ByteBudget::peak() const {
  MutexLock lock(mutex_);
  return peak_;
}

int ByteBudget::waiting() const {
  MutexLock lock(mutex_);
  return waiting_;
}

}  // namespace quorlet
