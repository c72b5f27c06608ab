#include "check/page_queue.h"

#include "check/footprint.h"

namespace quorlet {

bool PageQueue::reserve(std::size_t bytes, const std::function<bool()>& overdraw) {
  if (!overdraw) return budget_.acquire(bytes);
  std::chrono::milliseconds wait{0};
  for (;;) {
    switch (budget_.acquireFor(bytes, wait)) {
      case ByteBudget::Acquired::Yes:
        return true;
      case ByteBudget::Acquired::Closed:
        return false;
      case ByteBudget::Acquired::TimedOut:
        break;
    }
    // Asked without the budget's lock: the join takes it under its own.
    if (overdraw()) {
      budget_.force(bytes);
      return true;
    }
    wait = kOverdrawRecheck;
  }
}

bool PageQueue::push(QueuedPage page, std::size_t reserved, const std::function<void()>& held) {
  const std::size_t bytes = page.bytes;
  budget_.settle(reserved, bytes);
  // A closed budget refuses even nothing: the pipeline is stopping.
  if (!budget_.acquire(0)) {
    budget_.release(bytes);
    return false;
  }
  if (held) held();
  if (!queue_.push(std::move(page))) {
    budget_.release(bytes);
    return false;
  }
  return true;
}

QueuedPage measuredPage(ScanPage page, PageTicket* ticket, int64_t segment, JoinSide side) {
  QueuedPage queued{std::move(page), {}, sizeof(QueuedPage), ticket, segment, side};
  queued.itemBytes.reserve(queued.page.items.size());
  for (const auto& item : queued.page.items) {
    queued.itemBytes.push_back(footprint(item));
    queued.bytes += queued.itemBytes.back();
  }
  return queued;
}

}  // namespace quorlet
