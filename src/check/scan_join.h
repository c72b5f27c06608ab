#pragma once

// Pairs the items of two scans of the same segments, one of the base and one of the peer, by
// their key, as they arrive.
//
// DynamoDB puts an item in a parallel scan's segment by its partition key alone and returns a
// segment's items in one order, so two tables that hold the same keys deliver them in step: an
// item waits only until its partner arrives from the other scan, and the items waiting stay few.
// Nothing depends on that for correctness, only for cost: an item the scans do not pair is handed
// on as a leftover, to be looked up by its key, and a lookup finds what a pairing would have found.
//
// Each segment holds, per side, a window of the items waiting for their partner, bounded in
// bytes. A scan whose window is full waits before its next page (waitForRoom) while the other scan
// of the segment may still pair its items: the side that is ahead waits for the one behind. When
// both scans of a segment wait at once (their windows hold items that do not pair, as when the
// scans do not line up), the oldest items of both windows go on as leftovers, down to half a
// window each, which frees both.
// Once a side's scan of a segment is through (its scan has ended and every page of it has been
// offered), the other side's waiting items and every later one without a partner are leftovers
// at once: nothing more can pair them.
//
// With a checkpoint, a scan may also wait because too many of its pages are open (PageLedger): an
// item without a partner holds its page open. When the page that holds the scan has items waiting
// here that the other scan has gone well past (it has offered a few more pages than came before
// theirs), the partner they waited for would have come by now: those items alone go on as
// leftovers, and both scans go on in step, rather than half of both windows.
//
// Thread-safe: the segments are spread over shards, each with a mutex that guards its segments'
// state, so that the lanes of different segments seldom meet on a lock; a page's items are
// offered under one lock. The sinks are called without a lock held, on the thread that made the
// pair or the leftover (a decoder, or a scanner that evicts), and may block.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/item_check.h"
#include "common/thread_annotations.h"
#include "dynamo/key_schema.h"
#include "flow/byte_budget.h"

namespace quorlet {

enum class JoinSide { Base = 0, Peer = 1 };

class ScanJoin {
 public:
  struct Sinks {
    // The two items of one key.
    std::function<void(ScannedItem base, ScannedItem peer)> pair;
    // An item of `side` that the scans did not pair. False once the pipeline stops: the item is
    // dropped, and so is everything still waiting.
    std::function<bool(JoinSide side, ScannedItem item)> leftover;
  };

  // `windowBytes`: the most bytes of items each side of each segment holds waiting (a page more
  // may arrive before its scan waits). `charged`, if any: the budget the waiting items are held
  // against as well (the pages' own, so that pages waiting here count like pages in flight); they
  // are held at once, never waited for. The references must outlive the join.
  ScanJoin(const KeySchema& keys, std::size_t windowBytes, Sinks sinks,
           ByteBudget* charged = nullptr);

  ScanJoin(const ScanJoin&) = delete;
  ScanJoin& operator=(const ScanJoin&) = delete;

  // A scanner, for each page before it is queued for the decoders.
  void pageQueued(int64_t segment, JoinSide side);
  // A scanner, after its side's last page of the segment (or at once, when a resumed segment's
  // scan of that side was through already).
  void scanEnded(int64_t segment, JoinSide side);

  // A decoder: the scanned items of a page queued with pageQueued (taken from `items`), each
  // paired with its partner or held. False when a sink said the pipeline stops.
  bool offerPage(int64_t segment, JoinSide side, std::vector<ScannedItem>& items);

  // What else may hold a scan: the page that keeps it from opening another (null: none).
  using HeldBy = std::function<const PageTicket*()>;

  // A scanner, before its next page: waits while its side's window is full and the other side
  // may still pair it, or while `heldBy` (looked at every few milliseconds) names a page. False
  // when the join is closed, or a sink said the pipeline stops.
  bool waitForRoom(int64_t segment, JoinSide side, const HeldBy& heldBy);

  // Whether items of the other side of `segment` wait for their partners here: a page of `side`
  // may then free what it costs, and its scanner must not wait for the budget they hold.
  bool partnerWaits(int64_t segment, JoinSide side);

  // Ends every wait; what is waiting is dropped and nothing more is taken.
  void close();

  // The most bytes all windows held at once.
  std::size_t peakBytes() const;
  // How often both scans of a segment had to wait at once, and the items that sent on early.
  int64_t evictions() const;

 private:
  struct Waiting {
    std::string key;
    ScannedItem item;
    int64_t rank = 0;  // how many pages its side had offered before the item's
  };
  // Why a side's scanner waits, if it does.
  enum class Wait {
    None,
    Window,       // its window is full
    Ledger,       // its page is held by items the join may still let go
    LedgerStuck,  // its page is held by nothing the join can let go yet
  };
  struct Window {
    std::list<Waiting> order;                                                  // oldest first
    std::unordered_map<std::string_view, std::list<Waiting>::iterator> byKey;  // into `order`
    std::size_t bytes = 0;
    int64_t pagesQueued = 0;   // queued and not yet offered in full
    int64_t pagesOffered = 0;  // offered in full
    bool scanEnded = false;
    Wait wait = Wait::None;
    bool through() const { return scanEnded && pagesQueued == 0; }
    // Waits for nothing that its own scanner could end: a full window, or a page nothing in
    // the join holds.
    bool stuck() const { return wait == Wait::Window || wait == Wait::LedgerStuck; }
  };
  struct Segment {
    Window sides[2];
  };
  struct Shard {
    Mutex mutex;
    std::condition_variable changed;
    std::map<int64_t, Segment> segments QUORLET_GUARDED_BY(mutex);
  };
  using Leftovers = std::vector<std::pair<JoinSide, ScannedItem>>;
  using Pairs = std::vector<std::pair<ScannedItem, ScannedItem>>;  // base, peer

  static constexpr std::size_t kShards = 64;
  Shard& shardOf(int64_t segment) { return shards_[static_cast<std::size_t>(segment) % kShards]; }

  // Under the shard's lock: pairs the item or holds it, or hands it to `out` as a leftover.
  void place(Shard& shard, Segment& state, JoinSide side, ScannedItem item, Pairs& pairs,
             Leftovers& out) QUORLET_REQUIRES(shard.mutex);
  // Under the shard's lock: takes the waiting items of `window` out into `out`, oldest first: all
  // of them, or (`olderHalfOnly`) down to half a window.
  void takeOut(Window& window, JoinSide side, bool olderHalfOnly, Leftovers& out);
  // Under the shard's lock: takes out the items of `held` at the front of `window` that the
  // other side (`theirs`) has gone past. True when items of `held` still wait in `window`.
  bool takeOutHeld(Window& window, const Window& theirs, JoinSide side, const PageTicket* held,
                   Leftovers& out);
  // Under the shard's lock, once a side is through: what the other holds can no longer be paired.
  void afterThrough(Shard& shard, int64_t segment, JoinSide side, Leftovers& out)
      QUORLET_REQUIRES(shard.mutex);
  // Without a lock: hands the pairs and leftovers on; false when the pipeline stops.
  bool handOn(Pairs& pairs, Leftovers& leftovers);
  void holding(std::size_t bytes);
  void released(std::size_t bytes) {
    bytes_.fetch_sub(bytes, std::memory_order_relaxed);
    if (charged_) charged_->release(bytes);
  }

  const KeySchema& keys_;
  const std::size_t windowBytes_;
  const Sinks sinks_;
  ByteBudget* const charged_;

  Shard shards_[kShards];
  std::atomic<std::size_t> bytes_{0};  // in every window together
  std::atomic<std::size_t> peakBytes_{0};
  std::atomic<int64_t> evictions_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace quorlet
