#pragma once

// Both tables of a configuration described once, each through its side's client as a check makes
// it (run/clients.h): one DescribeTable per table, nothing scanned, nothing written.

#include "common/clock.h"
#include "common/environment.h"
#include "common/error.h"
#include "config/settings.h"
#include "dynamo/dynamo_client.h"

namespace quorlet {

struct DescribedTables {
  TableDescription source;
  TableDescription target;
};

// Both tables are asked for even when the first fails, so that the error names every table that
// cannot be described, one line each, in the words of quorlet's own log.
Result<DescribedTables> describeTables(const Settings& settings, const Environment& environment,
                                       Clock& clock);

}  // namespace quorlet
