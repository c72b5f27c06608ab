#pragma once

// The items on their way from a decoder (or the join) to a lookup stage: a bounded queue, and
// the byte budget they are held against from the moment they are queued until their lookup is
// settled (the lookup stage gives their bytes back). Thread-safe.

#include <cstddef>

#include "check/item_check.h"
#include "flow/bounded_queue.h"
#include "flow/byte_budget.h"

namespace quorlet {

class ItemQueue {
 public:
  static constexpr std::size_t kCapacity = 4096;
  // A decoder that waits on a full item budget goes on once a quarter of it is free, so that it
  // wakes once per burst of items rather than once per item settled.
  static constexpr std::size_t kSlackDivisor = 4;

  explicit ItemQueue(std::size_t budgetBytes) : budget_(budgetBytes, budgetBytes / kSlackDivisor) {}

  // Holds the item against the budget and queues it; false when the queue is closed meanwhile.
  bool hand(ScannedItem item) {
    const std::size_t bytes = item.bytes;
    if (!budget_.acquire(bytes)) return false;
    if (!queue_.push(std::move(item))) {
      budget_.release(bytes);
      return false;
    }
    return true;
  }

  // No more items come: the lookup stage drains what is queued.
  void closeQueue() { queue_.close(); }
  // The pipeline stops: nothing more is queued or waited for.
  void close() {
    queue_.close();
    budget_.close();
  }

  BoundedQueue<ScannedItem>& queue() { return queue_; }
  ByteBudget& budget() { return budget_; }
  const ByteBudget& budget() const { return budget_; }

 private:
  BoundedQueue<ScannedItem> queue_{kCapacity};
  ByteBudget budget_;
};

}  // namespace quorlet
