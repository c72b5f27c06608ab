#pragma once

// One check run: the two DynamoDB clients, the report and the checker, built from the options and
// torn down in reverse order. Every fatal error comes back as the text the driver crashes with.

#include "common/clock.h"
#include "common/environment.h"
#include "common/error.h"
#include "common/stop_request.h"
#include "config/run_options.h"
#include "dynamo/dynamo_client.h"

namespace quorlet {

// Builds a client per endpoint (each with its own connection pool) and checks the tables. A side
// on the default credential chain reads `environment` whenever it looks for credentials.
// A stop request (`stop`, when given) ends the data check early: see checkTables.
Status runCheck(const RunOptions& options, const Environment& environment, Clock& clock,
                const StopRequest* stop = nullptr);

// Describes both tables, opens the report, checks and closes the report. After a fatal error the
// report is left without its closing line. After a stop request the report is closed all the
// same, its last summary marked interrupted.
Status checkTables(const RunOptions& options, DynamoClient& source, DynamoClient& target,
                   Clock& clock, const StopRequest* stop = nullptr);

}  // namespace quorlet
