#pragma once

// One pass of a check (check/plan.h): the scanned table's items against the other side, as a
// pipeline of stages joined by bounded queues, in one of two layouts: the peer looked up
// (check/lookup_pipeline.h), or the peer scanned beside the base and the two scans joined by key
// (check/scan_both_pipeline.h, when PassPlan::peerScanned). Both are built from the same stages:
// the scanners (check/segment_scanner.h), the decoders (check/page_decoder.h), the lookup stage
// (check/pass_lookups.h, check/lookup_stage.h), and what they share (check/pipeline_control.h).
//
// Memory is bounded in bytes as well as in counts (flow/byte_budget.h, check/footprint.h):
// pages are held against `pageBytes` from the moment they are queued until they are decoded, and
// items against `itemBytes` from the moment they are queued until their lookup is settled. What
// else a run holds is small and fixed (a page per scanner and decoder in hand, the peer's answers
// to what is in flight, which the item budget also bounds), so the budgets set the peak whatever
// the table or item size; see planner/plan_builder.cpp for the values and why.
//
// The first fatal error (a Scan that failed after its retries, a scanned item that cannot be
// decoded, a report that can no longer be written, a thread the system will not start) stops the
// pipeline: queues and budgets are closed, work not yet started is abandoned, lookups already
// sent are waited for (and may still record), and the error (check/check_failure.h) is returned
// once every thread has been joined. Every thread is started and joined inside runPipeline. A
// stop asked for on the context's stop request (flow/stop_request.h) ends the stages the same
// way but without an error: nothing more is scanned or sent, lookups already sent are waited
// for, and the counts of the items settled by then come back marked interrupted.
//
// The stages tell the context's events as they begin and end (check/events.h), only while the
// pipeline runs normally: once it has failed or been stopped, the error is their last word.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/attribute_filter.h"
#include "check/check_failure.h"
#include "check/events.h"
#include "check/item_check.h"
#include "check/page_ledger.h"
#include "check/plan.h"
#include "check/progress.h"
#include "check/read_unit_meter.h"
#include "check/sample.h"
#include "common/clock.h"
#include "common/error.h"
#include "dynamo/dynamo_client.h"
#include "dynamo/key_schema.h"
#include "flow/stop_request.h"
#include "report/diff_record.h"
#include "report/report_writer.h"

namespace quorlet {

// Told, from the thread that owns it, the limit each rate limiter is given: one per scanner, one
// for the lookup stage (`checkParallel` times `lookupRate`). Tests use it: the limits cannot be
// seen from outside without timing the requests.
using LimitObserver = std::function<void(PassKind pass, events::Stage stage, int64_t limit)>;

// Told at the end of a run, for the budgets "pages" and "items", their limit and the most bytes
// they held at once.
using BudgetObserver =
    std::function<void(std::string_view budget, std::size_t limit, std::size_t peak)>;

// What a pipeline works with; every reference must outlive the run.
struct PipelineContext {
  DynamoClient& scanned;  // the table the pass scans (or whose index it scans)
  DynamoClient& lookedUp;
  ItemCheck& itemCheck;
  Sample& sampler;
  const KeySchema& keys;  // the scanned table's key attributes
  Clock& clock;           // the rate limiters' clock
  CheckEvents& events;
  const LimitObserver* limitObserver = nullptr;
  const BudgetObserver* budgetObserver = nullptr;
  // The report the findings go to: once a write to it fails, the pipeline stops like on a fatal
  // error, since every later finding would be lost. None: nothing stops it.
  const ReportWriter* report = nullptr;
  // Counts the items scanned, compared and found wrong, when the run shows its progress.
  Progress* progress = nullptr;
  const StopRequest* stop = nullptr;  // none: the pipeline runs to its end
  // With a checkpoint kept: the pages go through the ledger, the scans go on where it says and the
  // counts returned are its committed ones. None: no checkpoint.
  PageLedger* ledger = nullptr;
  // Adds up what the pass's reads consumed, when the run counts read units.
  ReadUnitMeter* meter = nullptr;

  // When the peer is scanned: settles the peer's items that the pass looks up in the base (paired
  // ones are found there), and, in an index pass, the filter under which a pair must be identical
  // to be settled at once; any other pair is looked up, so that its record shows the peer table's
  // item as a lookup shows it.
  ItemCheck* peerCheck = nullptr;
  const AttributeFilter* pairFilter = nullptr;
  // In an index pass with the peer scanned: the index's key attributes, which an item must hold
  // for the index scans to bring it; a leftover found without them is no sign of scans out of step.
  std::vector<std::string> indexKeys;
};

struct PassCounts {
  TableSummary base;                 // of the scanned items
  std::optional<TableSummary> peer;  // of the peer's items, when the pass looks them up
  // With the peer scanned and read units counted: what the lookups of the leftovers consumed.
  std::optional<ReadUnits> leftoverUnits;
  // With the peer scanned: the items, of both sides, that the scans did not pair although the
  // other table holds them (their lookups found them), the cost of scans that do not line up.
  int64_t unpairedFound = 0;
};

// Runs the pass's pipeline to its end (or until a stop request) and returns its counts, or its
// first fatal error. Runs on the calling thread, which starts and joins every thread of the
// pipeline before it returns; the context's checks must be thread-safe.
CheckResult<PassCounts> runPipeline(const PassPlan& pass, const PipelineContext& context);

}  // namespace quorlet
