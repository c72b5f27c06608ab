#include "check/byte_budget.h"

#include <algorithm>

namespace quorlet {

bool ByteBudget::acquire(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  released_.wait(
      lock, [&] { return closed_ || held_ == 0 || bytes <= limit_ - std::min(held_, limit_); });
  if (closed_) return false;
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return true;
}

void ByteBudget::release(std::size_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard lock(mutex_);
    held_ -= std::min(bytes, held_);
  }
  released_.notify_all();
}

void ByteBudget::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  released_.notify_all();
}

std::size_t ByteBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t ByteBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

}  // namespace quorlet
