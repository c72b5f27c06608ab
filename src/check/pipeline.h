#pragma once

// One check of the base table's items against the peer, as a pipeline of worker stages joined by
// bounded queues:
//
//   scanners --pages--> queue(512) --> decoders --items--> queue(4096) --> lookup workers
//
// Scanners page through the base table (in parallel segments) or through one of its indexes
// (one scan without segments); decoders sample the items, take their keys and decode them; lookup
// workers hand each item to the ItemCheck and count its outcome. Each stage's output queue is
// closed once the stage's last worker has ended, so the stages end in order.
//
// The first fatal error (a Scan that failed after its retries, a scanned item that cannot be
// decoded) stops the pipeline: both queues are closed, work not yet started is abandoned, work in
// flight finishes (and may still record), and the error is returned once every worker has been
// joined. Every thread is started and joined inside runPipeline.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "check/item_check.h"
#include "check/roles.h"
#include "check/sample.h"
#include "common/clock.h"
#include "common/error.h"
#include "dynamo/dynamo_client.h"
#include "dynamo/key_schema.h"
#include "log/log.h"
#include "report/diff_record.h"

namespace quorlet {

// The console lines of one stage's workers, after the checker's label, at DEBUG or INFO. An empty
// function prints no line.
struct WorkerLines {
  logging::Level level = logging::Level::Debug;
  std::function<std::string(int64_t worker)> started;
  std::function<std::string(int64_t worker)> finished;
};

// What one pipeline scans, how many workers each stage has, how fast they go and what they say.
struct PipelineSpec {
  // None: the base table in `scanners` segments. Otherwise that index of the base table, scanned
  // whole by one scanner (then `scanners` must be 1).
  std::optional<std::string> indexName;
  int64_t scanners = 1;
  int64_t pageSize = 1;   // the Limit of every Scan
  int64_t scanLimit = 1;  // requests per second of each scanner
  int64_t decoders = 1;
  int64_t lookups = 1;
  int64_t lookupLimit = 1;  // requests per second of each lookup worker

  // The names under which each scanner's and lookup worker's rate limit is observed.
  std::string scanLimiterName;
  std::string lookupLimiterName;

  WorkerLines scanLines;
  WorkerLines decodeLines;
  WorkerLines lookupLines;
  // INFO lines after the label once all scanners (all decoders) have ended; empty for none.
  std::string scansDoneLine;
  std::string decodesDoneLine;
  // The fatal error of scanner `worker` whose Scan failed with `cause`, after the label.
  std::function<std::string(int64_t worker, const std::string& cause)> scanFailed;
};

// Told, from each worker's own thread, the limit that worker gives its rate limiter. Tests use it:
// the limits cannot be seen from outside without timing the requests.
using LimitObserver = std::function<void(std::string_view limiterName, int64_t limit)>;

// What a pipeline works with; every reference must outlive the run.
struct PipelineContext {
  const Roles& roles;
  DynamoClient& base;
  ItemCheck& itemCheck;
  Sample& sampler;
  const KeySchema& keys;  // the base table's key attributes
  Clock& clock;           // the rate limiters' clock
  const LimitObserver* limitObserver = nullptr;
};

// Runs the pipeline to its end and returns its counts, or its first fatal error.
Result<TableSummary> runPipeline(const PipelineSpec& spec, const PipelineContext& context);

}  // namespace quorlet
