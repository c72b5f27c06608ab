#pragma once

// The pipeline of a pass that scans the peer beside the base (PassPlan::peerScanned; see
// check/pipeline.h):
//
//   lanes (a base and a peer scanner each) --pages--> PageQueue --> decoders --> join
//       join: pairs --> settled by the decoder at once
//             base leftovers --items--> ItemQueue --> lookup stage (in the peer)
//             peer leftovers --items--> ItemQueue --> lookup stage (in the base, keys only)
//
// A lane scans one segment of both tables at a time, its two scanners moving on to the lane's
// next segment together, so that both scans of a segment are under way at once and the join
// (check/scan_join.h) holds little. The items waiting there are bounded by `joinBytes`, the
// peer's leftovers by a budget of `itemBytes` of their own. The base's leftovers are looked up on
// the calling thread, the peer's on a dispatching thread of their own.
//
// Not for concurrent use: run() is called once, on one thread, and starts and joins every worker
// thread itself. The references must outlive the pipeline.

#include <atomic>
#include <barrier>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "check/check_failure.h"
#include "check/item_queue.h"
#include "check/outcome.h"
#include "check/page_decoder.h"
#include "check/page_queue.h"
#include "check/pass_segments.h"
#include "check/pipeline.h"
#include "check/pipeline_control.h"
#include "check/plan.h"
#include "check/scan_join.h"
#include "check/segment_scanner.h"
#include "check/settle_checks.h"

namespace quorlet {

class ScanBothPipeline {
 public:
  ScanBothPipeline(const PassPlan& pass, const PipelineContext& context);

  CheckResult<PassCounts> run();

 private:
  // Scans wait for the join's room (and, with a checkpoint, the ledger's) and tell it of their
  // pages.
  class JoinPacing final : public ScanPacing {
   public:
    JoinPacing(ScanJoin& join, PageLedger* ledger) : join_(join), ledger_(ledger) {}
    bool waitForRoom(int64_t segment, JoinSide side) override;
    bool mayOverdraw(int64_t segment, JoinSide side) override {
      return join_.partnerWaits(segment, side);
    }
    void pageQueued(int64_t segment, JoinSide side) override { join_.pageQueued(segment, side); }
    void scanEnded(int64_t segment, JoinSide side) override { join_.scanEnded(segment, side); }

   private:
    ScanJoin& join_;
    PageLedger* const ledger_;
  };

  // Every item goes to the join, a page's together.
  class ToJoin final : public DecodedItems {
   public:
    explicit ToJoin(ScanJoin& join) : join_(join) {}
    bool sampled() const override { return false; }
    bool take(ScannedItem item, std::vector<ScannedItem>& page) override {
      page.push_back(std::move(item));
      return true;
    }
    bool pageDecoded(const QueuedPage& queued, std::vector<ScannedItem>& page) override {
      return join_.offerPage(queued.segment, queued.side, page);
    }

   private:
    ScanJoin& join_;
  };

  // A lane's two scanners work on one segment (`current`, an index into segments_) and take the
  // next one together once both are through with it.
  struct NextSegment {
    std::atomic<std::size_t>* next;
    std::size_t* current;
    void operator()() noexcept { *current = next->fetch_add(1); }
  };
  struct Lane {
    Lane(std::atomic<std::size_t>& next, std::size_t first)
        : current(first), barrier(2, NextSegment{&next, &current}) {}
    std::size_t current;  // written by the barrier's completion only, while both scanners wait
    std::barrier<NextSegment> barrier;
  };

  int64_t laneCount() const;
  ScanJoin::Sinks joinSinks();
  void closeAll();
  // The checks the pairs and leftovers are settled with, the progress counting around them;
  // before any worker starts.
  void prepareChecks();
  // Starts the decoders and then two scanners per lane, into `workers`.
  void startWorkers(std::vector<std::thread>& workers, int64_t lanes);
  void startLanes(std::vector<std::thread>& workers, int64_t lanes);
  void scanLane(Lane& lane, JoinSide side);
  // One side's scan of the segment at `at` in segments_.
  void scanJoined(std::size_t at, JoinSide side, RateLimiter& limiter);
  // The peer's leftovers looked up in the base on a dispatching thread of their own, when the
  // pass looks them up; their counts go to `counts`.
  std::thread startPeerLookups(std::optional<TableSummary>& counts, ReadUnitMeter* meter);
  Result<TableSummary> lookUpBaseLeftovers(RateLimiter& limiter, ReadUnitMeter* meter);
  // A pair from the join: the peer's item is found in the base, the base's is compared with the
  // peer's. In an index pass, a pair that is not identical at once is looked up too (still
  // counted as paired).
  void settlePair(ScannedItem base, ScannedItem peer);
  // An item the scans did not pair: the base's is looked up in the peer; the peer's in the base
  // by its key alone (or, in an index pass, dropped). False once the pipeline stops.
  bool leftOver(JoinSide side, ScannedItem item);
  // The pass's counts: the pairs settled at once and the leftovers' lookups, on each side.
  PassCounts counts(const std::optional<TableSummary>& baseLookedUp,
                    const std::optional<TableSummary>& peerLookedUp) const;
  void tellBudgets() const;

  const PassPlan& pass_;
  const PipelineContext& context_;
  PassSegments segments_;
  PageQueue pages_;
  ItemQueue items_;      // the base's leftovers, and an index pass's pairs not identical at once
  ItemQueue peerItems_;  // the peer's leftovers, on their way to the base
  ScanJoin join_;
  PipelineControl control_;
  StageEnd scansEnd_;
  StageEnd decodesEnd_;
  JoinPacing pacing_;
  ToJoin decoded_;
  SegmentScanner scanner_;
  PageDecoder decoder_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  // The index in segments_ of the next segment no lane has taken yet.
  std::atomic<std::size_t> nextSegment_{0};

  // Set by prepareChecks before the first worker starts, read-only afterwards.
  std::optional<CountingCheck> counting_;
  std::optional<CountingCheck> peerCounting_;
  std::optional<LeftoverCheck> baseLeftovers_;
  std::optional<LeftoverCheck> peerLeftovers_;
  ItemCheck* checked_ = nullptr;
  ItemCheck* peerChecked_ = nullptr;  // none: the peer's items are not looked up (an index pass)
  std::optional<ReadUnitMeter> leftoverMeter_;  // what the leftovers' lookups consumed
  std::optional<RateLimiter> peerLimiter_;      // the peer's leftovers' lookups'

  OutcomeCounter basePairs_;
  OutcomeCounter peerPairs_;
  std::atomic<int64_t> matched_[2] = {0, 0};        // items paired by the scans, base and peer
  std::atomic<int64_t> lookedUp_[2] = {0, 0};       // items that had to be looked up instead
  std::atomic<int64_t> unpairedFound_[2] = {0, 0};  // of those, found by their lookup
};

}  // namespace quorlet
