#pragma once

// The reverse check's last step: each key scanned from the peer was looked up in the base, and a
// key the base lacks is an item only the peer holds, which the base check cannot see.

#include "check/events.h"
#include "check/item_check.h"
#include "check/roles.h"
#include "report/report_writer.h"

namespace quorlet {

// Records "item_missing_in_base" for a key the base lacks (with the peer's key, so that a repair
// can delete it) and "item_error" for a failed lookup, which is also told to `events`.
// Thread-safe: it keeps no state of its own.
class BaseLookup final : public Judge {
 public:
  // `roles` are the check's own (base scanned first); every reference must outlive this.
  BaseLookup(const Roles& roles, ReportWriter& report, CheckEvents& events);

  Finding judge(ScannedItem& item, const PeerAnswer& answer) override;

 private:
  const Roles& roles_;
  CheckEvents& events_;
};

}  // namespace quorlet
