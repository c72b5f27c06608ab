#include "check/lookup_stage.h"

#include <functional>
#include <string_view>

#include "check/key_match.h"
#include "flow/settle_runner.h"

namespace quorlet {
namespace {

// How many sends are under way on this thread. A lookup that the client completes before its
// send returns is settled inside that send when settling runs where answers arrive; such a
// lookup is not refilled there, so that a client that fails every call at once (one that is
// closing, say) cannot make the sends nest one in the other, item after item.
thread_local int tSending = 0;

}  // namespace

// One request that is out, with everything it needs until its items are settled. Between
// acquireSlot and send only the dispatching thread touches it; from send until freeSlot only the
// thread that completes the request (and then the one that settles it).
struct LookupStage::Slot {
  std::vector<ScannedItem> items;
  std::vector<std::size_t> hashes;  // of each item's key, to find duplicates and answers fast
  std::vector<char> settled;        // per item, while a batch answer is matched back
  std::size_t bytes = 0;            // of the items, held against the item budget
  GetItemRequest get;
  BatchGetRequest batch;
  std::optional<Result<GetItemResponse>> gotItem;
  std::optional<Result<BatchGetResponse>> gotBatch;
};

LookupStage::LookupStage(const LookupSettings& settings, const LookupContext& context)
    : settings_(settings), context_(context), limiter_(&context_.limiter) {}

LookupStage::~LookupStage() = default;

Result<TableSummary> LookupStage::run(BoundedQueue<ScannedItem>& items, ByteBudget& budget,
                                      const std::atomic<bool>& stopped) {
  budget_ = &budget;
  items_ = &items;
  stopped_ = &stopped;
  refill_ = settings_.lookupBatchSize == 1;
  {
    SettleRunner<Slot*> runner(settings_.settleThreads, [this](Slot* slot) { settle(*slot); });
    if (const Status& started = runner.started(); !started) return tl::unexpected(started.error());
    post_ = [&runner](Slot* slot) { runner.post(slot); };

    while (!stopped.load(std::memory_order_acquire)) {
      Slot* slot = acquireSlot();
      fill(*slot, items, stopped);
      if (slot->items.empty() || stopped.load(std::memory_order_acquire) ||
          !waitForToken(stopped)) {
        release(*slot);
        break;
      }
      send(*slot);
    }
    // Only a stop leaves items behind here; the queue itself is dropped with the pipeline.
    for (std::size_t i = stagingHead_; i < staging_.size(); ++i) budget.release(staging_[i].bytes);
    staging_.clear();
    drainReadySlots(stopped);
  }
  return counts_.total();
}

void LookupStage::drainReadySlots(const std::atomic<bool>& stopped) {
  for (;;) {
    Slot* slot = nullptr;
    {
      MutexLock lock(slotMutex_);
      lock.wait(slotFreed_,
                [&]() QUORLET_REQUIRES(slotMutex_) { return busy_ == 0 || !ready_.empty(); });
      slot = takeReady();
      if (!slot) return;
    }
    if (stopped.load(std::memory_order_acquire) || !waitForToken(stopped)) {
      release(*slot);
    } else {
      send(*slot);
    }
  }
}

// A slot handed back ready comes first: it holds an item taken off the queue already.
LookupStage::Slot* LookupStage::acquireSlot() {
  MutexLock lock(slotMutex_);
  lock.wait(slotFreed_, [&]() QUORLET_REQUIRES(slotMutex_) {
    return !ready_.empty() || !free_.empty() ||
           static_cast<int64_t>(slots_.size()) < settings_.checkParallel;
  });
  if (Slot* slot = takeReady()) return slot;  // still counted in busy_
  ++busy_;
  if (!free_.empty()) {
    Slot* slot = free_.back();
    free_.pop_back();
    return slot;
  }
  lock.unlock();
  auto slot = std::make_unique<Slot>();
  slot->get.tableName = context_.peerTable;
  slot->batch.tableName = context_.peerTable;
  slot->get.consistentRead = settings_.consistentRead;
  slot->batch.consistentRead = settings_.consistentRead;
  slot->get.projection = settings_.projection;
  slot->batch.projection = settings_.projection;
  if (settings_.lookupBatchSize > 1) {
    slot->items.reserve(settings_.lookupBatchSize);
    slot->hashes.reserve(settings_.lookupBatchSize);
    slot->batch.keys.reserve(settings_.lookupBatchSize);
  }
  slots_.push_back(std::move(slot));
  return slots_.back().get();
}

// Notifies while holding the lock: once busy_ is 0 the dispatcher may return and the stage go
// away, so nothing of the stage may be touched after the unlock.
void LookupStage::freeSlot(Slot& slot) {
  MutexLock lock(slotMutex_);
  free_.push_back(&slot);
  --busy_;
  slotFreed_.notify_one();
}

LookupStage::Slot* LookupStage::takeReady() {
  if (ready_.empty()) return nullptr;
  Slot* slot = ready_.back();
  ready_.pop_back();
  return slot;
}

void LookupStage::readySlot(Slot& slot) {
  MutexLock lock(slotMutex_);
  ready_.push_back(&slot);
  slotFreed_.notify_one();
}

void LookupStage::tellSent(const ScannedItem& item) const {
  if (context_.events.detailed()) context_.events.tell(events::LookupSent{&item.key});
}

// Returns once the slot holds a full batch, or the queue ran dry (after the linger, for a batch
// that has begun) or was closed, or the next item's key is already in the batch.
void LookupStage::fill(Slot& slot, BoundedQueue<ScannedItem>& items,
                       const std::atomic<bool>& stopped) {
  const auto want = static_cast<std::size_t>(settings_.lookupBatchSize);
  std::optional<Clock::TimePoint> deadline;  // set once the batch has begun
  MutexLock take(takeMutex_);
  while (slot.items.size() < want) {
    if (stagingHead_ == staging_.size()) {
      staging_.clear();
      stagingHead_ = 0;
      if (stopped.load(std::memory_order_acquire)) return;
      const std::size_t room = want - slot.items.size();
      const std::size_t taken =
          deadline ? items.popSomeWithin(staging_, room, *deadline - context_.clock.now())
                   : items.popSome(staging_, room);
      if (taken == 0) return;
    }
    ScannedItem& next = staging_[stagingHead_];
    if (want > 1) {
      const std::size_t hash = keyHash(next.key);
      for (std::size_t i = 0; i < slot.items.size(); ++i) {
        if (slot.hashes[i] == hash && holdsKeyValue(slot.items[i].key, next.key)) return;
      }
      slot.hashes.push_back(hash);
    }
    tellSent(next);
    slot.bytes += next.bytes;
    slot.items.push_back(std::move(next));
    ++stagingHead_;
    if (!deadline) deadline = context_.clock.now() + kBatchLinger;
  }
}

// A stop that comes during the sleep is seen after it: the token taken then goes unused.
bool LookupStage::waitForToken(const std::atomic<bool>& stopped) {
  while (auto next = tryToken()) {
    if (stopped.load(std::memory_order_acquire)) return false;
    context_.clock.sleepUntil(*next);
  }
  return !stopped.load(std::memory_order_acquire);
}

std::optional<Clock::TimePoint> LookupStage::tryToken() {
  MutexLock lock(limiterMutex_);
  return limiter_->tryTake(context_.clock.now());
}

// The answer may come on any thread, even this one before the call returns, and the slot may be
// settled and reused at once: nothing here touches the slot after the call.
void LookupStage::send(Slot& slot) {
  Slot* const out = &slot;
  ++tSending;
  struct Sent {
    ~Sent() { --tSending; }
  } sent;
  if (settings_.lookupBatchSize == 1) {
    slot.get.key = std::move(slot.items.front().key);
    context_.peer.getItemAsync(slot.get, [this, out](Result<GetItemResponse> got) {
      out->gotItem = std::move(got);
      post_(out);
    });
    return;
  }
  for (auto& item : slot.items) slot.batch.keys.push_back(std::move(item.key));
  context_.peer.batchGetItemAsync(slot.batch, [this, out](Result<BatchGetResponse> got) {
    out->gotBatch = std::move(got);
    post_(out);
  });
}

void LookupStage::settle(Slot& slot) {
  if (slot.gotItem) {
    ScannedItem& item = slot.items.front();
    item.key = std::move(slot.get.key);
    const Result<GetItemResponse>& got = *slot.gotItem;
    if (got && context_.meter) context_.meter->add(context_.side, got->consumedUnits);
    if (!got) {
      settleItem(item, PeerAnswer::failed(got.error().message));
    } else if (got->item) {
      settleItem(item, PeerAnswer::found(*got->item));
    } else {
      settleItem(item, PeerAnswer::missing());
    }
    slot.gotItem.reset();
    if (refill_) {
      recycle(slot);
      return;
    }
  } else {
    settleBatch(slot);
  }
  release(slot);
}

void LookupStage::recycle(Slot& slot) {
  empty(slot);
  if (stopped_->load(std::memory_order_acquire) || tSending > 0) {
    freeSlot(slot);
    return;
  }
  // While the dispatcher takes items (or waits for them) it is the one to take the next.
  // staging_ is its own: this thread takes its item straight into the slot.
  bool taken = false;
  {
    if (takeMutex_.try_lock()) {
      if (items_->tryPopSome(slot.items, 1) == 1) {
        tellSent(slot.items.front());
        taken = true;
      }
      takeMutex_.unlock();
    }
  }
  // Freed only once nothing of the stage is held: with the last slot freed, run may return and the
  // stage go away while this thread is still here.
  if (!taken) {
    freeSlot(slot);
    return;
  }
  slot.bytes = slot.items.front().bytes;
  if (!tryToken()) {
    send(slot);
  } else {
    readySlot(slot);
  }
}

void LookupStage::empty(Slot& slot) {
  const std::size_t bytes = slot.bytes;
  slot.items.clear();
  slot.hashes.clear();
  slot.bytes = 0;
  budget_->release(bytes);
}

void LookupStage::release(Slot& slot) {
  empty(slot);
  freeSlot(slot);
}

void LookupStage::settleBatch(Slot& slot) {
  for (std::size_t i = 0; i < slot.items.size(); ++i) {
    slot.items[i].key = std::move(slot.batch.keys[i]);
  }
  slot.batch.keys.clear();
  const Result<BatchGetResponse>& got = *slot.gotBatch;
  if (got && context_.meter) context_.meter->add(context_.side, got->consumedUnits);
  if (!got) {
    for (auto& item : slot.items) settleItem(item, PeerAnswer::failed(got.error().message));
  } else {
    slot.settled.assign(slot.items.size(), 0);
    for (const AttributeMap& found : got->items) {
      if (auto i = match(slot, found)) settleItem(slot.items[*i], PeerAnswer::found(found));
    }
    for (const FailedKey& failed : got->failed) {
      if (auto i = match(slot, failed.key)) {
        settleItem(slot.items[*i], PeerAnswer::failed(failed.error));
      }
    }
    for (std::size_t i = 0; i < slot.items.size(); ++i) {
      if (!slot.settled[i]) settleItem(slot.items[i], PeerAnswer::missing());
    }
  }
  slot.gotBatch.reset();
}

// The item of the batch that `answered` (a whole item or a key) belongs to, unless it was
// matched already; none for an answer that belongs to no item of the batch.
std::optional<std::size_t> LookupStage::match(Slot& slot, const AttributeMap& answered) const {
  const std::size_t hash = keyHash(answered);
  for (std::size_t i = 0; i < slot.items.size(); ++i) {
    if (slot.settled[i] || slot.hashes[i] != hash) continue;
    if (!holdsKeyValue(answered, slot.items[i].key)) continue;
    slot.settled[i] = 1;
    return i;
  }
  return std::nullopt;
}

std::size_t LookupStage::keyHash(const AttributeMap& map) const {
  return keyValueHash(map, context_.keys);
}

// A deferred finding is counted by whoever looks at it again.
void LookupStage::settleItem(ScannedItem& item, const PeerAnswer& answer) {
  counts_.add(context_.itemCheck.settle(item, answer));
}

}  // namespace quorlet
