#pragma once

// The pipeline of a pass that looks every scanned item up in the other table (check/pipeline.h):
//
//   scanners --pages--> PageQueue --> decoders --items--> ItemQueue --> lookup stage
//
// Scanners (threads) page through the table or one of its indexes, each taking the next segment
// of the pass's list when it has finished one, paced by the ledger when the run keeps a
// checkpoint; decoders (threads) sample the items, take their keys and queue them; the lookup
// stage runs on the calling thread. Each stage's last worker closes its output queue, so the
// stages end in order.
//
// Not for concurrent use: run() is called once, on one thread, and starts and joins every worker
// thread itself. The references must outlive the pipeline.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check/check_failure.h"
#include "check/item_queue.h"
#include "check/page_decoder.h"
#include "check/page_queue.h"
#include "check/pass_segments.h"
#include "check/pipeline.h"
#include "check/pipeline_control.h"
#include "check/plan.h"
#include "check/segment_scanner.h"

namespace quorlet {

class LookupPipeline {
 public:
  LookupPipeline(const PassPlan& pass, const PipelineContext& context);

  CheckResult<PassCounts> run();

 private:
  // Scans wait only for the ledger's room, when the run keeps a checkpoint.
  class LedgerPacing final : public ScanPacing {
   public:
    LedgerPacing(PageLedger* ledger, const PipelineControl& control)
        : ledger_(ledger), control_(control) {}
    bool waitForRoom(int64_t segment, JoinSide side) override;
    void pageQueued(int64_t, JoinSide) override {}
    void scanEnded(int64_t, JoinSide) override {}

   private:
    PageLedger* const ledger_;
    const PipelineControl& control_;
  };

  // Sampled items go to the lookups one by one.
  class ToLookups final : public DecodedItems {
   public:
    explicit ToLookups(ItemQueue& items) : items_(items) {}
    bool sampled() const override { return true; }
    bool take(ScannedItem item, std::vector<ScannedItem>&) override {
      return items_.hand(std::move(item));
    }
    bool pageDecoded(const QueuedPage&, std::vector<ScannedItem>&) override { return true; }

   private:
    ItemQueue& items_;
  };

  // Scanner `worker` starts with the segment of its own number and then takes the next one not
  // yet taken, so that with one segment per scanner each scans the segment of its number.
  void scan(int64_t worker);
  void closeAll();
  // Starts the decoders and then the scanners, into `workers`.
  void startWorkers(std::vector<std::thread>& workers, int64_t scanners);
  void tellBudgets() const;

  const PassPlan& pass_;
  const PipelineContext& context_;
  PassSegments segments_;
  PageQueue pages_;
  ItemQueue items_;
  PipelineControl control_;
  StageEnd scansEnd_;
  StageEnd decodesEnd_;
  LedgerPacing pacing_;
  ToLookups decoded_;
  SegmentScanner scanner_;
  PageDecoder decoder_;
  // The index in segments_ of the next segment no scanner has taken yet.
  std::atomic<std::size_t> nextSegment_{0};
};

}  // namespace quorlet
