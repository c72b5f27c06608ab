#include "check/pass_lookups.h"

#include "check/lookup_stage.h"

namespace quorlet {

Result<TableSummary> runLookups(const PassPlan& pass, const PipelineContext& context,
                                const PassLookups& lookups, ItemQueue& items,
                                const std::atomic<bool>& stopped) {
  LookupStage stage(LookupSettings{.checkParallel = pass.checkParallel,
                                   .lookupBatchSize = pass.lookupBatchSize,
                                   .settleThreads = pass.settleThreads,
                                   .consistentRead = pass.consistentRead,
                                   .projection = lookups.projection},
                    LookupContext{.peer = lookups.client,
                                  .peerTable = lookups.table,
                                  .keys = context.keys,
                                  .itemCheck = lookups.check,
                                  .clock = context.clock,
                                  .limiter = lookups.limiter,
                                  .events = context.events,
                                  .meter = lookups.meter,
                                  .side = lookups.side});
  return stage.run(items.queue(), items.budget(), stopped);
}

}  // namespace quorlet
