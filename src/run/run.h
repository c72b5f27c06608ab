#pragma once

// One check run: the two DynamoDB clients, the plan, the report and the engine, built from the
// settings and torn down in reverse order. Every fatal error comes back as the text the driver
// crashes with.

#include <cstdint>
#include <optional>

#include "check/progress.h"
#include "clients/clients.h"  // checkEndpoints, which the driver asks before a run
#include "common/clock.h"
#include "common/environment.h"
#include "common/error.h"
#include "config/settings.h"
#include "console/progress_console.h"
#include "dynamo/dynamo_client.h"
#include "flow/stop_request.h"
#include "report/checkpoint.h"

namespace quorlet {

// What a run that completed found.
struct RunOutcome {
  int64_t findings = 0;  // records other than summaries: differences, missing items, errors
};

// Builds a client per endpoint (each with its own connection pool) and checks the tables. A side
// on the default credential chain reads `environment` whenever it looks for credentials. With a
// console, the check's progress is drawn on it as the progress option says, by a thread that
// runs only while the tables are checked and ends the line before this returns. A stop request
// (`stop`, when given) ends the data check early: see checkTables.
//
// With resume, the run keeps a checkpoint in the output directory (report/checkpoint_file.h);
// given `resumeFrom` (the checkpoint found there), it continues that run: the report and repair
// file are cut back to its lengths and the passes and pages it has through are skipped. A run
// that goes through removes its checkpoint; one that stops or fails leaves it for the next.
Result<RunOutcome> runCheck(const Settings& settings, const Environment& environment, Clock& clock,
                            ProgressConsole* console = nullptr, StopRequest* stop = nullptr,
                            const Checkpoint* resumeFrom = nullptr);

// Describes both tables once, plans the check, opens the report, checks and closes the report.
// After a fatal error the report is left without its closing line. After a stop request the
// report is closed all the same, its last summary marked interrupted. A table that could not be
// described for a reason other than not existing fails the run after the report is closed. The
// check counts into `progress` when given.
Result<RunOutcome> checkTables(const Settings& settings, DynamoClient& source, DynamoClient& target,
                               Clock& clock, Progress* progress = nullptr,
                               StopRequest* stop = nullptr, const Checkpoint* resumeFrom = nullptr);

// The checkpoint a run with resume goes on from: the one in the output directory, when there is
// one and it was taken with the same settings. None without resume or without a checkpoint. Reads
// nothing but the checkpoint, so that it can be called before the output directory is prepared.
Result<std::optional<Checkpoint>> checkpointToResume(const Settings& settings);

// The exit status of a run that completed: 3 when fail_on_issues is set and anything was found,
// otherwise 0.
int completedExitStatus(const Settings& settings, const RunOutcome& outcome);

}  // namespace quorlet
