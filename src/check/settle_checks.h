#pragma once

// The checks a pipeline wraps around the pass's own on the way to it: the progress counting of
// every item settled, and the counting of a join's leftovers that their lookups found.
// Thread-safe when the check they wrap is; it must outlive them.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "check/item_check.h"
#include "check/progress.h"

namespace quorlet {

// Counts each settled item into the run's progress on its way through: as compared, and as a
// finding when it is one (the peer's items of a pass that scans the peer count as findings only:
// `compared` false).
class CountingCheck final : public ItemCheck {
 public:
  CountingCheck(ItemCheck& inner, Progress& progress, bool compared = true)
      : inner_(inner), progress_(progress), compared_(compared) {}

  Outcome settle(ScannedItem& item, const PeerAnswer& answer) override;

 private:
  ItemCheck& inner_;
  Progress& progress_;
  const bool compared_;
};

// Counts the leftovers of a join whose lookups found them: the other scan should have brought
// them. Items the scans paired and that go to a lookup for their record are not counted, nor are
// those found without one of `scanned` (an index's key attributes): the other side's index scan
// never holds such an item, so no pairing of the scans could have met it.
class LeftoverCheck final : public ItemCheck {
 public:
  LeftoverCheck(ItemCheck& inner, std::atomic<int64_t>& found,
                std::vector<std::string> scanned = {})
      : inner_(inner), found_(found), scanned_(std::move(scanned)) {}

  Outcome settle(ScannedItem& item, const PeerAnswer& answer) override;

 private:
  bool scannable(const AttributeMap& item) const;

  ItemCheck& inner_;
  std::atomic<int64_t>& found_;
  const std::vector<std::string> scanned_;
};

}  // namespace quorlet
