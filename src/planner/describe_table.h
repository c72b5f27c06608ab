#pragma once

// Both tables of a check described once, at the start of the check or of its estimate, and the
// check planned from them: quorlet and quorlet-plan plan a check here, the same way.

#include <string>

#include "check/events.h"
#include "check/plan.h"
#include "config/settings.h"
#include "dynamo/dynamo_client.h"
#include "planner/plan_builder.h"

namespace quorlet {

// The table as DescribeTable answers it. A failure is told (DescribeFailed) and leaves the answer
// empty; it marks the table unreachable unless the table does not exist.
DescribedTable describeTable(DynamoClient& client, const std::string& table, CheckEvents& events);

// The plan of the check with `settings` between the tables its clients reach. Both tables are
// described, the second even when the first fails, so that `events` hears of every table that
// cannot be described.
CheckPlan planCheck(const Settings& settings, CheckSides sides, DynamoClient& source,
                    DynamoClient& target, CheckEvents& events);

}  // namespace quorlet
