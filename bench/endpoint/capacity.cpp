/*
 * Prices reads and keeps a token bucket per table: admit() lets a read in and charge() takes its
 * cost later, under a separate lock, so several threads may be admitted in between.
 */
#include "capacity.h"

#include <algorithm>

namespace {

constexpr uint64_t kUnitBytes = 4096;

}  // namespace

double readUnits(uint64_t bytes, bool consistent) {
  // Rounds up: 4097 bytes make 2 blocks, and 0 bytes still make 1.
  const uint64_t blocks = std::max<uint64_t>(1, (bytes + kUnitBytes - 1) / kUnitBytes);
  return static_cast<double>(blocks) * (consistent ? 1.0 : 0.5);
}

TableCapacity::TableCapacity(double unitsPerSecond)
    : unitsPerSecond_(unitsPerSecond), available_(unitsPerSecond), refilled_(Clock::now()) {}

void TableCapacity::refillLocked(Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - refilled_).count();
  // A caller may bring a time older than refilled_; moving it back would credit the same span
  // twice.
  if (seconds <= 0) return;
  available_ = std::min(unitsPerSecond_, available_ + seconds * unitsPerSecond_);
  refilled_ = now;
}

bool TableCapacity::admit(Clock::time_point now) {
  std::lock_guard lock(mu_);
  refillLocked(now);
  return available_ > 0;
}

void TableCapacity::charge(double spent) {
  std::lock_guard lock(mu_);
  available_ -= spent;
}

TableCapacity* ReadCapacity::table(std::string_view name) {
  if (!limited()) return nullptr;
  std::lock_guard lock(mu_);
  auto found = tables_.find(name);
  if (found == tables_.end()) {
    found =
        tables_.emplace(std::string(name), std::make_unique<TableCapacity>(unitsPerSecond_)).first;
  }
  return found->second.get();
}
