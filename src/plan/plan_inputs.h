#pragma once

// What the estimate takes from the validated settings and from both tables' descriptions.

#include "config/settings.h"
#include "dynamo/dynamo_client.h"
#include "estimate/reads.h"

namespace quorlet {

struct PlanTables {
  TableFigures source;
  TableFigures target;
};

// The counts and sizes of both tables and their local secondary indexes (a figure a description
// leaves out counts as 0), the base's indexes marked with why the check would look them up
// although it scans the peer, as quorlet plans its passes (run/plan_builder.h).
PlanTables planTables(const Settings& settings, const TableDescription& source,
                      const TableDescription& target);

CheckShape checkShape(const Settings& settings);

PeerWay configuredWay(const Settings& settings);

}  // namespace quorlet
