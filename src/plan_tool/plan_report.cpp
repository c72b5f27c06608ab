/*
 * Compares the two tables' key schemas first and estimates only when they agree; otherwise ways
 * stays empty. For the estimate it plans the check a second time with peerRead flipped, from the
 * descriptions already at hand, so no table is described again. The price is left unset for the
 * caller to fill in.
 */
#include "plan_tool/plan_report.h"

#include <utility>

#include "check/table_schema.h"
#include "planner/plan_builder.h"

namespace quorlet {

PlanReport planReport(const Settings& settings, CheckPlan configured) {
  PlanReport report;
  report.configuredScan = settings.peerRead == PeerRead::Scan;
  report.qpsFull = settings.qpsFull;
  report.readUnits = {settings.source.maxReadUnits, settings.target.maxReadUnits};
  report.rechecks = settings.recheckDelayMs > 0;
  // The check's own schema comparison: what it finds, it records, and it reads nothing more.
  NoEvents quiet;
  report.schemaMismatch =
      validateTableSchema(configured.source.keys, configured.target.keys, quiet);
  if (report.schemaMismatch.empty()) {
    Settings otherWay = settings;
    otherWay.peerRead = report.configuredScan ? PeerRead::Lookup : PeerRead::Scan;
    const CheckPlan other =
        buildPlan(otherWay, checkSides(otherWay), configured.source, configured.target);
    // With a configured scan, lookup refers to other and scan to configured; either way lookup is
    // pushed first.
    const CheckPlan& lookup = report.configuredScan ? other : configured;
    const CheckPlan& scan = report.configuredScan ? configured : other;
    for (const CheckPlan* plan : {&lookup, &scan}) {
      WayReads reads = estimateReads(*plan);
      const RunTime time = runTime(reads, *plan, report.readUnits);
      report.ways.push_back({std::move(reads), time});
    }
  }
  // Moved last, because lookup or scan refers to configured until the loop ends.
  report.plan = std::move(configured);
  return report;
}

}  // namespace quorlet
