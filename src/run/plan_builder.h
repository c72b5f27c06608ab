#pragma once

// From the validated settings and the two tables, described once, to the plan the engine runs
// (check/plan.h); and the report's header and the checkpoint's settings, derived from the same.

#include <map>
#include <string>

#include "check/events.h"
#include "check/plan.h"
#include "config/settings.h"
#include "dynamo/dynamo_client.h"
#include "report/report_encode.h"

namespace quorlet {

// Whether the run counts the read capacity its reads consume: report_read_units, or pacing by read
// units on either side (which needs what each read consumed).
bool countsReadUnits(const Settings& settings);

// The table as DescribeTable answers it. A failure is told (DescribeFailed) and leaves the answer
// empty; it marks the table unreachable unless the table does not exist.
DescribedTable describeTable(DynamoClient& client, const std::string& table, CheckEvents& events);

// The plan of a check with `settings` between the tables `source` and `target`. Without a
// description of the base table the plan has no passes (the schema check then finds nothing to
// check either).
CheckPlan buildPlan(const Settings& settings, DescribedTable source, DescribedTable target);

// The report's header, but for its start time: the settings every report shows, both tables'
// keys, the opt-in settings not at their defaults and the slice of a sliced check.
ReportMeta reportMeta(const Settings& settings, const CheckPlan& plan);

}  // namespace quorlet
