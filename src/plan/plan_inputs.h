#pragma once

// What the estimate takes from the validated settings and from each table's description.

#include <string>

#include "config/settings.h"
#include "dynamo/dynamo_client.h"
#include "estimate/reads.h"

namespace quorlet {

// The counts and sizes of `table` and its local secondary indexes; a figure the description
// leaves out counts as 0.
TableFigures tableFigures(const std::string& table, const TableDescription& description);

CheckShape checkShape(const Settings& settings);

PeerWay configuredWay(const Settings& settings);

}  // namespace quorlet
