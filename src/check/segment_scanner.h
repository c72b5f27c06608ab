#pragma once

// The scanning stage's work: one side's scan of one segment, page after page, each page measured
// and queued for the decoders. Before each Scan is sent, the page's worst case is reserved in the
// page budget (its body, and the values parsed from it: DynamoDB's 1 MB, or the page limit times
// the largest item this scan has seen), and settled to the page's measured size once it is in. How a layout paces its scans (the ledger's room, the join's
// windows) is its ScanPacing. A failed Scan is the pipeline's fatal error.
//
// Thread-safe as used: every scanner thread calls scan at once, each for a segment of its own.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "check/page_queue.h"
#include "check/pipeline.h"
#include "check/pipeline_control.h"
#include "check/plan.h"
#include "check/scan_join.h"
#include "dynamo/attribute_value.h"
#include "flow/rate_limiter.h"

namespace quorlet {

// How a layout's scans wait and tell of their pages; called from the scanner threads.
class ScanPacing {
 public:
  virtual ~ScanPacing() = default;
  // Before each page of `side`'s scan of `segment`: false ends the scan.
  virtual bool waitForRoom(int64_t segment, JoinSide side) = 0;
  // While the scan waits for its next page's room in the page budget: true lets it in at once,
  // over the budget, because that page may free what the budget holds.
  virtual bool mayOverdraw(int64_t /*segment*/, JoinSide /*side*/) { return false; }
  // A page of the scan, held against the page budget and about to be queued.
  virtual void pageQueued(int64_t segment, JoinSide side) = 0;
  // After the scan's last page, or when it ends early.
  virtual void scanEnded(int64_t segment, JoinSide side) = 0;
};

class SegmentScanner {
 public:
  struct Parts {
    const PassPlan& pass;
    const PipelineContext& context;
    PipelineControl& control;
    PageQueue& pages;
    ScanPacing& pacing;
    int64_t totalSegments = 1;
  };

  explicit SegmentScanner(const Parts& parts) : parts_(parts) {}

  // Scans `side`'s `segment` from `startKey` to its end, or until the pipeline stops.
  void scan(int64_t segment, JoinSide side, std::optional<AttributeMap> startKey,
            RateLimiter& limiter) const;

 private:
  ScanRequest firstRequest(int64_t segment, JoinSide side,
                           std::optional<AttributeMap> startKey) const;
  // What to reserve for the next page of a scan whose largest item so far took `largest` bytes
  // (0: none seen yet).
  std::size_t pageReservation(std::size_t largest) const;
  // Counts, meters and queues a page read against its `reserved` bytes, raising `largest` to its
  // largest item; false when the scan must end.
  bool took(ScanPage page, std::size_t reserved, std::size_t& largest, ScanRequest& request,
            int64_t segment, JoinSide side) const;

  const Parts parts_;
};

}  // namespace quorlet
