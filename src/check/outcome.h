#pragma once

// What one checked item came to, and the one place where an outcome is counted.

#include <array>
#include <atomic>
#include <cstdint>

#include "report/diff_record.h"

namespace quorlet {

// Deferred: a finding that will be counted (or not) once it has been looked at again later.
enum class Outcome { Equal, Diff, Missing, Error, Deferred };

// The counter of a summary that an outcome raises: diff, missing or error; none (nullptr) for an
// equal item and a deferred finding.
int64_t TableSummary::*counterOf(Outcome outcome);

// Adds a finding's outcome to `counts` (compared is the caller's to count).
inline void countOutcome(TableSummary& counts, Outcome outcome) {
  if (auto counter = counterOf(outcome)) ++(counts.*counter);
}

// Adds `from`'s counters to `to`'s; the scan counters too when `to` keeps them.
inline void addCounts(TableSummary& to, const TableSummary& from) {
  to.compared += from.compared;
  to.diff += from.diff;
  to.missing += from.missing;
  to.error += from.error;
  if (to.scanMatched && to.lookedUp) {
    *to.scanMatched += from.scanMatched.value_or(0);
    *to.lookedUp += from.lookedUp.value_or(0);
  }
}

// The counts of items settled on many threads at once: each add is a relaxed atomic increment.
class OutcomeCounter {
 public:
  // One more item compared, with its outcome.
  void add(Outcome outcome);
  // What was added so far; exact once every adding thread is done.
  TableSummary total() const;

 private:
  std::atomic<int64_t> compared_{0};
  std::array<std::atomic<int64_t>, 3> findings_{};  // diff, missing, error
};

}  // namespace quorlet
