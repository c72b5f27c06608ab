#pragma once

// The lookup stage of a pipeline: takes scanned items off the item queue, looks each one up in
// the peer table and has the answer settled (check/item_check.h) and counted.
//
// Lookups do not hold a thread while they wait for the peer. One dispatching thread (the one that
// calls run) sends up to `checkParallel` requests at once through the client's asynchronous calls;
// the answers arrive on whichever thread the client completes them and are settled there or on a
// small pool (check/settle_runner.h). Each request is a GetItem of one item or, with batches, a
// BatchGetItem of up to `lookupBatchSize` items. A request that is out is a numbered lookup slot
// holding its request and its items until they are settled; slots are made as they are first needed
// and then reused, so that nothing is allocated per request.
//
// Batches: the dispatcher fills a batch with what the queue holds and waits a little (kBatchLinger)
// for more only while the batch is not full, so that a partial batch is sent once the queue runs
// dry. A batch never holds the same key twice (the service refuses such a request): an item whose
// key is already in the batch opens the next one. Answers are matched back to the items by the wire
// values of their key attributes; an item whose key comes back neither among the items nor among
// the failed keys is missing, and a failed key is that item's failed lookup, recorded exactly as a
// failed GetItem.
//
// Rate: every request, single or batch, takes one token from the stage's limiter first.
//
// Single lookups are refilled where they are settled: the settling thread (the client's I/O
// thread when there is no pool) takes the next item off the queue into the slot it has just
// emptied and, if a token is there, sends it at once. The dispatcher is then needed only when the
// queue runs dry or the limiter makes a request wait, and an item passes through fewer threads
// (a hand-over between threads costs a noticeable share of a whole lookup; docs/benchmarks.md).
// A refilled slot that finds no token goes back to the dispatcher with its item, to wait for one
// there.
//
// Items are held against the item budget from the decoding stage until they are settled; the
// stage gives their bytes back. When the pipeline stops, the stage sends nothing more, drops what
// it holds, and still waits for every request that is out, so that no answer arrives after run
// returns.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/events.h"
#include "check/item_check.h"
#include "check/outcome.h"
#include "check/read_unit_meter.h"
#include "common/clock.h"
#include "common/thread_annotations.h"
#include "dynamo/dynamo_client.h"
#include "dynamo/key_schema.h"
#include "flow/bounded_queue.h"
#include "flow/byte_budget.h"
#include "flow/rate_limiter.h"
#include "report/diff_record.h"

namespace quorlet {

struct LookupSettings {
  int64_t checkParallel = 1;    // requests out at once
  int64_t lookupBatchSize = 1;  // 1: GetItem; more: BatchGetItem with up to this many keys
  int settleThreads = 1;        // see flow/settle_runner.h
  bool consistentRead = false;
  std::vector<std::string> projection = {};  // attributes each lookup returns; empty: all
};

// What the stage works with; every reference must outlive it.
struct LookupContext {
  DynamoClient& peer;
  const std::string& peerTable;
  const KeySchema& keys;  // the attributes that make up each item's key
  ItemCheck& itemCheck;
  Clock& clock;          // the rate limiter's and the batch linger's
  RateLimiter& limiter;  // used by the stage only (under its own lock)
  CheckEvents& events;   // told of each lookup sent, when it is detailed
  // What the lookups consumed is added to it, for `side` (the looked-up side); none: not counted.
  ReadUnitMeter* meter = nullptr;
  Side side = Side::Target;
};

class LookupStage {
 public:
  // How long a batch that is not full waits for more items before it is sent.
  static constexpr std::chrono::milliseconds kBatchLinger{2};

  LookupStage(const LookupSettings& settings, const LookupContext& context);
  ~LookupStage();

  LookupStage(const LookupStage&) = delete;
  LookupStage& operator=(const LookupStage&) = delete;

  // Dispatches on the calling thread until `items` is closed and drained, or `stopped` is set, and
  // every request sent has been settled. Returns the counts of the items settled, or, before
  // anything is sent, the error of a settling thread that could not be started. Call once.
  Result<TableSummary> run(BoundedQueue<ScannedItem>& items, ByteBudget& budget,
                           const std::atomic<bool>& stopped);

 private:
  struct Slot;

  Slot* acquireSlot();
  void freeSlot(Slot& slot);
  // Hands a slot that holds its item back to the dispatcher, which sends it once it has a token.
  void readySlot(Slot& slot);
  // What run does once the dispatcher is done: sends (or, stopped, drops) the slots handed back
  // ready until none is out.
  void drainReadySlots(const std::atomic<bool>& stopped);
  // After a single lookup was settled on the pool: refills the slot from the queue and sends it,
  // or hands it back to the dispatcher.
  void recycle(Slot& slot);
  void tellSent(const ScannedItem& item) const;
  // Takes a token if one is there now and returns none; otherwise returns when the next one
  // comes. Never waits.
  std::optional<Clock::TimePoint> tryToken();
  // A slot handed back ready, if any.
  Slot* takeReady() QUORLET_REQUIRES(slotMutex_);
  // Empties the slot and gives its items' bytes back.
  void empty(Slot& slot);
  // Empties the slot and frees it.
  void release(Slot& slot);
  void fill(Slot& slot, BoundedQueue<ScannedItem>& items, const std::atomic<bool>& stopped);
  bool waitForToken(const std::atomic<bool>& stopped);
  void send(Slot& slot);
  void settle(Slot& slot);
  void settleBatch(Slot& slot);
  void settleItem(ScannedItem& item, const PeerAnswer& answer);
  std::optional<std::size_t> match(Slot& slot, const AttributeMap& answered) const;
  std::size_t keyHash(const AttributeMap& map) const;

  const LookupSettings settings_;
  const LookupContext context_;

  // Set by run before the first request, read-only while requests are out.
  ByteBudget* budget_ = nullptr;
  BoundedQueue<ScannedItem>* items_ = nullptr;
  const std::atomic<bool>* stopped_ = nullptr;
  bool refill_ = false;  // settled single lookups are refilled on the pool (see above)
  std::function<void(Slot*)> post_;

  // The dispatcher and the pool take tokens from context_.limiter, through limiter_.
  Mutex limiterMutex_;
  RateLimiter* const limiter_ QUORLET_PT_GUARDED_BY(limiterMutex_);
  // Held while items are taken off the queue and announced ("query peer" lines), so that the
  // lines keep the queue's order though two threads take items. It guards no member: the queue
  // is thread-safe on its own, and staging_ is the dispatcher's.
  Mutex takeMutex_;

  // Used by the dispatching thread only: every slot made so far, and the items taken off the queue
  // but not yet put into a request.
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<ScannedItem> staging_;
  std::size_t stagingHead_ = 0;

  Mutex slotMutex_;
  std::condition_variable slotFreed_;
  std::vector<Slot*> free_ QUORLET_GUARDED_BY(slotMutex_);
  // Refilled on the pool, waiting for a token (counted in busy_).
  std::vector<Slot*> ready_ QUORLET_GUARDED_BY(slotMutex_);
  // Slots out of free_: being filled, sent or settled.
  int64_t busy_ QUORLET_GUARDED_BY(slotMutex_) = 0;

  // Raised by whichever thread settles an item; read once busy_ is back to 0.
  OutcomeCounter counts_;
};

}  // namespace quorlet
