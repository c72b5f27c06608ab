#pragma once

// What quorlet-plan works out for a check: its plan as configured and the same check with the
// peer read the other way, each way's reads (estimate/reads.h) and least time
// (estimate/run_time.h), or, when the tables' schemas differ, that the check reads nothing.
// Plain values.

#include <optional>
#include <string>
#include <vector>

#include "check/plan.h"
#include "config/settings.h"
#include "estimate/reads.h"
#include "estimate/run_time.h"

namespace quorlet {

struct WayEstimate {
  WayReads reads;
  RunTime time;
};

struct PlanReport {
  // The check as configured: its tables as described, its roles and slices.
  CheckPlan plan;
  // The check's own words for how the two tables' key schemas or local indexes differ; empty
  // when they agree. Then the check writes that difference and reads no item, and no way is
  // estimated.
  std::string schemaMismatch;
  std::vector<WayEstimate> ways;  // lookup first
  bool configuredScan = false;    // peer_read = "scan"
  int64_t qpsFull = 1;            // as the time names it
  ReadUnitLimits readUnits;
  bool rechecks = false;  // recheck_delay_ms reads findings again
  std::optional<double> pricePerMillion;
};

// Both ways of reading the peer estimated for `settings` from `configured`, the check's plan
// (dryRun's), the other way planned from the same settings and descriptions.
PlanReport planReport(const Settings& settings, CheckPlan configured);

}  // namespace quorlet
