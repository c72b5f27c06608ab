#pragma once

// The segments a pass scans, and where each of its scans goes on: from the plan, and with a
// checkpoint from what the ledger says is left of the pass. Made once before any scanner starts;
// a segment's start keys are then taken by the scanner that scans it, the rest is read-only.

#include <cstdint>
#include <optional>
#include <vector>

#include "check/page_ledger.h"
#include "check/plan.h"
#include "dynamo/attribute_value.h"

namespace quorlet {

struct PassSegments {
  std::vector<int64_t> segments;                       // to scan, in order
  std::vector<std::optional<AttributeMap>> startKeys;  // per segment: where the base's scan goes on
  std::vector<bool> baseThrough;    // per segment: the base's scan of it was through before
  std::vector<ScanMark> peerMarks;  // per segment: where the peer's scan goes on
  int64_t totalSegments = 1;        // in the whole scan

  // Unsegmented, the one "segment" 0 is the whole scan. `ledger` may be null.
  static PassSegments of(const PassPlan& pass, PageLedger* ledger);

  std::size_t size() const { return segments.size(); }
};

}  // namespace quorlet
