#pragma once

// The check of a configuration planned as quorlet plans it, without running it: both sides'
// clients made as a check makes them (clients/clients.h), one DescribeTable per table through
// them, and the plan built from the settings and the descriptions (planner/). Nothing is scanned
// or written.

#include "check/plan.h"
#include "common/clock.h"
#include "common/environment.h"
#include "common/error.h"
#include "config/settings.h"

namespace quorlet {

// The plan of the check `settings` configure. A table that cannot be described is an error, one
// line for each such table ("DescribeTable failed for TABLE: ..."), in the words of quorlet's own
// log; a client that cannot be made is one in quorlet's words too.
Result<CheckPlan> dryRun(const Settings& settings, const Environment& environment, Clock& clock);

}  // namespace quorlet
