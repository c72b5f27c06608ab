#pragma once

// The text quorlet-plan prints: the two tables as DynamoDB last counted them, the read units each
// way of reading the peer would consume, pass by pass and side by side, the least time the
// configured limits allow each way, and the cost; or, when the tables' schemas differ, that the
// check reads nothing. Plain aligned lines, the same for the same figures, so that scripts and
// tests may read them. A figure too large to show exactly is shown as "more than" a bound.

#include <string>

#include "plan_tool/plan_report.h"

namespace quorlet {

std::string planText(const PlanReport& report);

}  // namespace quorlet
