#pragma once

// The text quorlet-plan prints: the two tables as DynamoDB last counted them, the read units each
// way of reading the peer would consume, pass by pass and side by side, the least time the
// configured limits allow each way, and the cost. Plain aligned lines, the same for the same
// figures, so that scripts and tests may read them.

#include <optional>
#include <string>
#include <vector>

#include "estimate/reads.h"
#include "estimate/run_time.h"

namespace quorlet {

struct WayEstimate {
  WayReads reads;
  RunTime time;
};

struct PlanReport {
  TableFigures source;
  TableFigures target;
  CheckShape shape;
  PeerWay configured = PeerWay::Lookup;
  std::vector<WayEstimate> ways;  // lookup first
  bool rechecks = false;          // recheck_delay_ms reads findings again
  std::optional<double> pricePerMillion;
};

// Both ways of reading the peer estimated for the tables and settings.
PlanReport planReport(TableFigures source, TableFigures target, const CheckShape& shape,
                      PeerWay configured);

std::string planText(const PlanReport& report);

}  // namespace quorlet
