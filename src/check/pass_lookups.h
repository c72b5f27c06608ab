#pragma once

// A lookup stage of a pipeline (check/lookup_stage.h), built from the pass's settings and named
// parts, run on the calling thread until its item queue is drained or the pipeline stops. The
// parts are the caller's and must outlive the call; the stage settles answers on the client's
// threads (or its own pool), so `check` must be thread-safe.

#include <atomic>
#include <string>
#include <vector>

#include "check/item_check.h"
#include "check/item_queue.h"
#include "check/pipeline.h"
#include "check/read_unit_meter.h"
#include "check/roles.h"
#include "flow/rate_limiter.h"

namespace quorlet {

struct PassLookups {
  DynamoClient& client;  // of the table looked in
  const std::string& table;
  ItemCheck& check;                            // settles each answer
  const std::vector<std::string>& projection;  // what each lookup returns; empty: all
  Side side;                                   // the side looked in
  RateLimiter& limiter;
  ReadUnitMeter* meter = nullptr;  // none: what they consume is not counted
};

// The counts of the items settled, or the error of a settling thread that could not be started.
Result<TableSummary> runLookups(const PassPlan& pass, const PipelineContext& context,
                                const PassLookups& lookups, ItemQueue& items,
                                const std::atomic<bool>& stopped);

}  // namespace quorlet
