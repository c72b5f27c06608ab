#pragma once

// The read capacity units one pass of a check consumed, per side, added up from the answers of
// its reads (scan pages, lookups, rechecks) on whichever threads they arrive. Every add is one
// relaxed atomic add.

#include <atomic>

#include "check/roles.h"
#include "dynamo/dynamo_client.h"
#include "report/diff_record.h"

namespace quorlet {

class ReadUnitMeter {
 public:
  // Begins from `units` (what a resumed pass had consumed before). What is added goes to `whole`
  // too, when given (a part of a pass counted on its own): it must outlive this meter.
  explicit ReadUnitMeter(ReadUnits units = {}, ReadUnitMeter* whole = nullptr)
      : source_(units.source), target_(units.target), whole_(whole) {}

  // An answer of `side` that said what it consumed; nothing for one that did not.
  void add(Side side, const ConsumedUnits& consumed) {
    if (!consumed) return;
    (side == Side::Source ? source_ : target_).fetch_add(*consumed, std::memory_order_relaxed);
    if (whole_) whole_->add(side, consumed);
  }

  // Exact once every reading thread is done.
  ReadUnits total() const {
    return {source_.load(std::memory_order_relaxed), target_.load(std::memory_order_relaxed)};
  }

 private:
  std::atomic<double> source_;
  std::atomic<double> target_;
  ReadUnitMeter* const whole_;
};

}  // namespace quorlet
