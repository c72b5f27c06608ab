#pragma once

// The pages on their way from the scanners to the decoders: a bounded queue, and the byte budget
// they are held against from before they are requested until they are decoded. A scanner reserves
// a page's worst case before it sends the Scan (reserve), so that the bodies being received and
// parsed are inside the budget too and the number of segments does not multiply the memory; it
// settles the reservation to the page's measured size when it queues the page (push). Scanners
// wait on the budget without slack: there a slack saved no CPU that could be measured and raised
// the peak memory. Thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "check/page_ledger.h"
#include "check/scan_join.h"
#include "dynamo/dynamo_client.h"
#include "flow/bounded_queue.h"
#include "flow/byte_budget.h"

namespace quorlet {

// A scanned page with the estimated size of each of its items, measured once by the scanner.
struct QueuedPage {
  ScanPage page;
  std::vector<std::size_t> itemBytes;
  std::size_t bytes = 0;         // held against the page budget
  PageTicket* ticket = nullptr;  // with a ledger
  int64_t segment = 0;           // where it was scanned
  JoinSide side = JoinSide::Base;
};

class PageQueue {
 public:
  static constexpr std::size_t kCapacity = 512;

  explicit PageQueue(std::size_t budgetBytes) : budget_(budgetBytes) {}

  // Waits until a page of `bytes` may be requested, and holds them; false once the queue is
  // closed (holding nothing). A reservation larger than the whole budget waits until nothing
  // else is held. While it waits, `overdraw` is asked every few milliseconds: true holds the
  // bytes at once, over the budget.
  bool reserve(std::size_t bytes, const std::function<bool()>& overdraw = {});
  // Gives back a reservation whose page never came.
  void cancel(std::size_t reserved) { budget_.release(reserved); }
  // Settles the `reserved` bytes to the page's own and queues it, calling `held` in between;
  // false when the queue is closed meanwhile (the page's bytes are given back).
  bool push(QueuedPage page, std::size_t reserved, const std::function<void()>& held);
  std::optional<QueuedPage> pop() { return queue_.pop(); }
  // A page taken off the queue is decoded: its bytes go back.
  void decoded(const QueuedPage& page) { budget_.release(page.bytes); }

  // No more pages come: the decoders drain what is queued.
  void closeQueue() { queue_.close(); }
  // The pipeline stops.
  void close() {
    queue_.close();
    budget_.close();
  }

  const ByteBudget& budget() const { return budget_; }
  ByteBudget& budget() { return budget_; }

 private:
  BoundedQueue<QueuedPage> queue_{kCapacity};
  ByteBudget budget_;
};

// How often a waiting reservation asks whether it may overdraw.
inline constexpr std::chrono::milliseconds kOverdrawRecheck{5};

// The page with its items' estimated sizes, as the queue holds it.
QueuedPage measuredPage(ScanPage page, PageTicket* ticket, int64_t segment, JoinSide side);

}  // namespace quorlet
