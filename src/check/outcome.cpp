#include "check/outcome.h"

namespace quorlet {
namespace {

constexpr std::array<int64_t TableSummary::*, 3> kCounters = {
    &TableSummary::diff, &TableSummary::missing, &TableSummary::error};

// The position of an outcome's counter in kCounters; -1 for none.
int counterIndex(Outcome outcome) {
  switch (outcome) {
    case Outcome::Diff:
      return 0;
    case Outcome::Missing:
      return 1;
    case Outcome::Error:
      return 2;
    case Outcome::Equal:
    case Outcome::Deferred:
      break;
  }
  return -1;
}

}  // namespace

int64_t TableSummary::*counterOf(Outcome outcome) {
  const int index = counterIndex(outcome);
  return index < 0 ? nullptr : kCounters[static_cast<std::size_t>(index)];
}

void OutcomeCounter::add(Outcome outcome) {
  compared_.fetch_add(1, std::memory_order_relaxed);
  if (const int index = counterIndex(outcome); index >= 0) {
    findings_[static_cast<std::size_t>(index)].fetch_add(1, std::memory_order_relaxed);
  }
}

TableSummary OutcomeCounter::total() const {
  TableSummary counts;
  counts.compared = compared_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < kCounters.size(); ++i) {
    counts.*kCounters[i] = findings_[i].load(std::memory_order_relaxed);
  }
  return counts;
}

}  // namespace quorlet
