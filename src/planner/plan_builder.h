#pragma once

// From the validated settings and the two tables, described once, to the plan the engine runs
// (check/plan.h). quorlet and quorlet-plan build their plans here, the same way, so that what the
// estimate reads is what the check runs. Pure functions of their arguments; thread-safe.

#include <string>

#include "check/plan.h"
#include "check/roles.h"
#include "config/settings.h"

namespace quorlet {

// Who the check's tables are, known before either is described: the console's lines are worded
// with the label from the first DescribeTable on.
struct CheckSides {
  Roles roles;
  // Opens the error texts of the data check.
  std::string label;
};

// "documentChecker[0] with baseTable[B] peerTable[P]"
std::string checkLabel(const std::string& baseTable, const std::string& peerTable);

// The roles check_mode gives the two tables, and the label.
CheckSides checkSides(const Settings& settings);

// Whether the run counts the read capacity its reads consume: report_read_units, or pacing by read
// units on either side (which needs what each read consumed).
bool countsReadUnits(const Settings& settings);

// The plan of a check with `settings` between the tables `source` and `target`, whose roles are
// `sides` (checkSides of the same settings). Without a description of the base table the plan has
// no passes (the schema check then finds nothing to check either).
CheckPlan buildPlan(const Settings& settings, CheckSides sides, DescribedTable source,
                    DescribedTable target);

}  // namespace quorlet
