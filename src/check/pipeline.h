#pragma once

// One check of the base table's items against the peer, as a pipeline of stages joined by
// bounded queues:
//
//   scanners --pages--> queue(512) --> decoders --items--> queue(4096) --> lookup stage
//
// Scanners (threads) page through the base table or one of its indexes, each taking the next
// segment of the pipeline's list when it has finished one; decoders
// (threads) sample the items, take their keys and decode them; the lookup stage
// (check/lookup_stage.h) sends up to `lookups` requests at once from the calling thread and
// settles the answers without a thread per request. Each stage's output queue is closed once the
// stage's last worker has ended, so the stages end in order.
//
// Memory is bounded in bytes as well as in counts (check/byte_budget.h, check/footprint.h):
// pages are held against `pageBytes` from the moment they are queued until they are decoded, and
// items against `itemBytes` from the moment they are queued until their lookup is settled. What
// else a run holds is small and fixed (a page per scanner and decoder in hand, the peer's answers
// to what is in flight, which the item budget also bounds), so the budgets set the peak whatever
// the table or item size; see document_checker.cpp for the values and why.
//
// A stop request (common/stop_request.h) ends the pipeline the same way but without an error:
// nothing more is scanned or sent, lookups already sent are waited for, and the counts of what
// was settled come back marked interrupted.
//
// The first fatal error (a Scan that failed after its retries, a scanned item that cannot be
// decoded, a report that can no longer be written) stops the pipeline: queues and budgets are
// closed, work not yet started is abandoned, lookups already sent are waited for (and may still
// record), and the error is returned once every thread has been joined. Every thread is started and
// joined inside runPipeline. A stop asked for on the context's stop request
// (common/stop_request.h) ends the stages the same way, and the counts of the items settled by
// then are returned.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/item_check.h"
#include "check/page_ledger.h"
#include "check/progress.h"
#include "check/roles.h"
#include "check/sample.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/stop_request.h"
#include "dynamo/dynamo_client.h"
#include "dynamo/key_schema.h"
#include "log/log.h"
#include "report/diff_record.h"
#include "report/report_writer.h"

namespace quorlet {

// The console lines of one stage's workers, after the checker's label, at DEBUG or INFO. An empty
// function prints no line. The scanners' lines are per segment and are given its number. The
// lookup stage's workers are its slots 0 to lookups-1, which start and end with the stage. With
// `oncePerStage` only one pair of lines is printed for the whole stage (for worker 0): at its start
// and when its last worker ends.
struct WorkerLines {
  logging::Level level = logging::Level::Debug;
  std::function<std::string(int64_t worker)> started;
  std::function<std::string(int64_t worker)> finished;
  bool oncePerStage = false;
};

// What one pipeline scans, how many workers each stage has, how fast they go and what they say.
struct PipelineSpec {
  // None: the base table. Otherwise that index of the base table.
  std::optional<std::string> indexName;
  // Whether every Scan carries Segment and TotalSegments; without, `scanners` must be 1 and the
  // one scan covers everything.
  bool segmented = true;
  // The segments to scan out of `totalSegments` (see config/slice.h). Empty: segments 0 to
  // scanners-1 of `scanners`, the whole table.
  std::vector<int64_t> segments;
  int64_t totalSegments = 0;
  // The run's pass this pipeline makes, as its ledger counts them (see check/page_ledger.h).
  int64_t pass = 0;
  // Scanner threads, each scanning one segment at a time; never more than there are segments.
  int64_t scanners = 1;
  int64_t pageSize = 1;   // the Limit of every Scan
  int64_t scanLimit = 1;  // requests per second of each scanner
  int64_t decoders = 1;
  int64_t lookups = 1;          // requests in flight at once
  int64_t lookupLimit = 1;      // requests per second for each of the `lookups`
  int64_t lookupBatch = 1;      // keys per request: 1 is GetItem, more is BatchGetItem
  int settleThreads = 1;        // where answers are settled, see check/settle_runner.h
  std::size_t pageBytes = 1;    // budget of the pages queued and being decoded
  std::size_t itemBytes = 1;    // budget of the items queued and in lookups
  bool consistentRead = false;  // on every Scan and lookup
  // Attributes every Scan (every lookup) returns; empty: all of them.
  std::vector<std::string> scanProjection = {};
  std::vector<std::string> lookupProjection = {};

  // The names under which each scanner's rate limit and the lookup stage's are observed.
  std::string scanLimiterName;
  std::string lookupLimiterName;

  WorkerLines scanLines;
  WorkerLines decodeLines;
  WorkerLines lookupLines;
  // INFO lines after the label once all scanners (all decoders) have ended; empty for none.
  std::string scansDoneLine;
  std::string decodesDoneLine;
  // The fatal error of the scan of `segment` that failed with `cause`, after the label.
  std::function<std::string(int64_t segment, const std::string& cause)> scanFailed;
};

// Told, from the thread that owns it, the limit each rate limiter is given: one per scanner, one
// for the lookup stage (`lookups` times `lookupLimit`). Tests use it: the limits cannot be seen
// from outside without timing the requests.
using LimitObserver = std::function<void(std::string_view limiterName, int64_t limit)>;

// Told at the end of a run, for the budgets "pages" and "items", their limit and the most bytes
// they held at once.
using BudgetObserver =
    std::function<void(std::string_view budget, std::size_t limit, std::size_t peak)>;

// What a pipeline works with; every reference must outlive the run.
struct PipelineContext {
  const Roles& roles;
  DynamoClient& base;
  DynamoClient& peer;
  ItemCheck& itemCheck;
  Sample& sampler;
  const KeySchema& keys;  // the base table's key attributes
  Clock& clock;           // the rate limiters' clock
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
};

// Runs the pipeline to its end (or until a stop request) and returns its counts, or its first
// fatal error.
Result<TableSummary> runPipeline(const PipelineSpec& spec, const PipelineContext& context);

}  // namespace quorlet
