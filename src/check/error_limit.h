#pragma once

// max_errors: the failed lookups of a whole run (the table's and every index's), counted as they
// are settled; reaching the limit stops the run (StopReason::Aborted), so that a peer that has
// gone away ends the run within seconds instead of failing every item that is left.

#include <cstdint>
#include <string>
#include <string_view>

#include "check/item_check.h"
#include "common/thread_annotations.h"
#include "flow/stop_request.h"

namespace quorlet {

// Thread-safe.
class ErrorLimit {
 public:
  // `limit` > 0. The token must outlive the limit.
  ErrorLimit(int64_t limit, StopRequest& stop) : limit_(limit), stop_(stop) {}

  // One more failed lookup, with its error text.
  void count(std::string_view error);

  // Whether the limit was reached (the run may have stopped for another reason meanwhile).
  bool reached() const;

  // How many errors were counted, and the last one's text: what the run ends with.
  struct Tally {
    int64_t errors = 0;
    std::string lastError;
  };
  Tally tally() const;

 private:
  const int64_t limit_;
  StopRequest& stop_;
  mutable Mutex mutex_;
  int64_t count_ QUORLET_GUARDED_BY(mutex_) = 0;
  std::string last_ QUORLET_GUARDED_BY(mutex_);
};

// Settles like `inner` and counts every error it records against `limit`. Thread-safe when
// `inner` is; both must outlive it.
class ErrorCountingCheck final : public ItemCheck {
 public:
  ErrorCountingCheck(ItemCheck& inner, ErrorLimit& limit) : inner_(inner), limit_(limit) {}

  Outcome settle(ScannedItem& item, const PeerAnswer& answer) override;

 private:
  ItemCheck& inner_;
  ErrorLimit& limit_;
};

}  // namespace quorlet
