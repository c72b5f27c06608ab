#include "check/recheck.h"

#include <fmt/format.h>

#include <optional>

#include "check/footprint.h"
#include "flow/thread_start.h"
#include "value/decode.h"

namespace quorlet {

// The answers of one round of reads, two per finding, which arrive on any thread.
struct Recheck::Reread {
  // Two reads per finding.
  explicit Reread(std::size_t findings)
      : outstanding(2 * findings), scanned(findings), lookedUp(findings) {}

  void arrived(std::optional<Result<GetItemResponse>>& slot, Result<GetItemResponse> answer) {
    MutexLock lock(mutex);
    slot = std::move(answer);
    if (--outstanding == 0) done.notify_all();
  }

  void wait() {
    MutexLock lock(mutex);
    lock.wait(done, [this]() QUORLET_REQUIRES(mutex) { return outstanding == 0; });
  }

  // Guards outstanding, and every slot until wait() returns (the slots are read after it without
  // the lock, so the analysis is not told of them).
  Mutex mutex;
  std::condition_variable done;
  std::size_t outstanding QUORLET_GUARDED_BY(mutex) = 0;
  std::vector<std::optional<Result<GetItemResponse>>> scanned;
  std::vector<std::optional<Result<GetItemResponse>>> lookedUp;
};

Recheck::Recheck(Judge& judge, RecheckSides sides, Clock& clock, Clock::Duration delay,
                 std::size_t budgetBytes)
    : judge_(judge), sides_(std::move(sides)), clock_(clock), delay_(delay), budget_(budgetBytes) {
  auto worker = startThread("recheck", [this] { work(); });
  if (!worker) {
    started_ = tl::unexpected(worker.error());
    return;
  }
  worker_ = std::move(*worker);
}

Recheck::~Recheck() {
  if (worker_.joinable()) abandon();
}

Outcome Recheck::settle(ScannedItem& item, const PeerAnswer& answer) {
  AttributeMap key = item.key;
  Finding finding = judge_.judge(item, answer);
  if (finding.outcome != Outcome::Diff && finding.outcome != Outcome::Missing) {
    if (finding.record) judge_.report().write(std::move(*finding.record));
    return finding.outcome;
  }
  const std::size_t bytes = footprint(key);
  if (!budget_.acquire(bytes)) return Outcome::Deferred;  // abandoned: the run is failing
  MutexLock lock(mutex_);
  if (abandoned_) {
    budget_.release(bytes);
    return Outcome::Deferred;
  }
  // Stamped under the lock, so that the queue stays in due order.
  queue_.push_back({clock_.now() + delay_, std::move(key), bytes});
  changed_.notify_all();
  return Outcome::Deferred;
}

void Recheck::work() {
  for (;;) {
    std::vector<Pending> due;
    {
      MutexLock lock(mutex_);
      lock.wait(changed_, [this]() QUORLET_REQUIRES(mutex_) {
        return abandoned_ || closed_ || !queue_.empty();
      });
      if (abandoned_ || queue_.empty()) return;
      const Clock::TimePoint first = queue_.front().due;
      lock.unlock();
      clock_.sleepUntil(first);
      lock.lock();
      if (abandoned_) return;
      const Clock::TimePoint now = clock_.now();
      while (!queue_.empty() && due.size() < kReadsAtOnce && queue_.front().due <= now) {
        due.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    // A report that can no longer be written ends the run; rechecking for it would only hold
    // the settling threads up.
    if (judge_.report().failed()) {
      abandon();
      return;
    }
    recheck(due);
    for (const Pending& pending : due) budget_.release(pending.bytes);
  }
}

void Recheck::recheck(std::vector<Pending>& due) {
  Reread reread(due.size());
  for (std::size_t i = 0; i < due.size(); ++i) {
    GetItemRequest scanned{sides_.scannedTable, due[i].key, true, sides_.projection};
    sides_.scanned.getItemAsync(scanned, [&reread, i](Result<GetItemResponse> answer) {
      reread.arrived(reread.scanned[i], std::move(answer));
    });
    GetItemRequest lookedUp{sides_.lookedUpTable, due[i].key, true, sides_.projection};
    sides_.lookedUp.getItemAsync(lookedUp, [&reread, i](Result<GetItemResponse> answer) {
      reread.arrived(reread.lookedUp[i], std::move(answer));
    });
  }
  reread.wait();

  for (std::size_t i = 0; i < due.size(); ++i) {
    Result<GetItemResponse>& scanned = *reread.scanned[i];
    Result<GetItemResponse>& lookedUp = *reread.lookedUp[i];
    if (sides_.meter) {
      const Side lookedUpSide = sides_.scannedSide == Side::Source ? Side::Target : Side::Source;
      if (scanned) sides_.meter->add(sides_.scannedSide, scanned->consumedUnits);
      if (lookedUp) sides_.meter->add(lookedUpSide, lookedUp->consumedUnits);
    }
    ScannedItem item{std::move(due[i].key), {}, 0};
    std::string failure;
    std::optional<Finding> finding;
    if (!scanned) {
      failure = fmt::format("recheck of the scanned item failed[{}]", scanned.error().message);
    } else if (!scanned->item) {
      // Gone from the scanned table meanwhile: nothing of it is left to differ.
      ++*counts_.settled;
      continue;
    } else if (auto data = decodeAttributeMap(*scanned->item); !data) {
      failure = fmt::format("recheck of the scanned item failed[{}]", data.error().message);
    } else {
      item.data = std::move(*data);
    }
    if (!failure.empty()) {
      finding = judge_.judge(item, PeerAnswer::failed(failure));
    } else if (!lookedUp) {
      finding = judge_.judge(item, PeerAnswer::failed(lookedUp.error().message));
    } else if (!lookedUp->item) {
      finding = judge_.judge(item, PeerAnswer::missing());
    } else {
      finding = judge_.judge(item, PeerAnswer::found(*lookedUp->item));
    }
    if (counterOf(finding->outcome)) {
      countOutcome(counts_, finding->outcome);
    } else {
      ++*counts_.settled;
    }
    if (finding->record) judge_.report().write(std::move(*finding->record));
  }
}

TableSummary Recheck::finish() {
  {
    MutexLock lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
  return counts_;
}

void Recheck::abandon() {
  {
    MutexLock lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
  }
  budget_.close();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

}  // namespace quorlet
