/*
 * Picks the layout from the plan and runs it in a temporary that lives for this call.
 */
#include "check/pipeline.h"

#include "check/lookup_pipeline.h"
#include "check/scan_both_pipeline.h"

namespace quorlet {

CheckResult<PassCounts> runPipeline(const PassPlan& pass, const PipelineContext& context) {
  if (pass.peerScanned) return ScanBothPipeline(pass, context).run();
  return LookupPipeline(pass, context).run();
}

}  // namespace quorlet
