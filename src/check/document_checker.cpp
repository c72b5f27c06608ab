#include "check/document_checker.h"

#include <fmt/format.h>

#include <algorithm>

#include "check/attribute_filter.h"
#include "check/item_check.h"
#include "check/log_text.h"
#include "check/recheck.h"
#include "check/reverse_check.h"
#include "config/slice.h"
#include "log/log.h"

namespace quorlet {
namespace {

// The byte budgets of every pipeline (see check/pipeline.h). Together with the process's fixed
// part (libraries, connection pools, about 10 MB) they set the peak resident size, whatever the
// table or item size. Pages are counted from being queued until decoded; items from being queued
// until settled, and the peer's answers to the items in flight (about as large again) come on top.
// 8 MB of pages is dozens of default pages (128 items) of 1 KB items and still several of the
// largest (1 MB of JSON); 8 MB of items keeps over a thousand 1 KB items queued or in flight,
// several times what 256 lookups in flight at a few milliseconds each need, and still some
// twenty 400 KB items. So about 8 + 2 × 8 MB plus the fixed part stays under 64 MB, at the
// default settings and at check_parallel 256 with batches of 100 alike.
constexpr std::size_t kPageBudgetBytes = 8 << 20;
constexpr std::size_t kItemBudgetBytes = 8 << 20;
// The keys of findings waiting for their recheck: tens of thousands of keys of typical size,
// more than a check that differs nearly everywhere finds during a few seconds of delay at full
// speed; beyond it the lookups wait for the rechecks.
constexpr std::size_t kRecheckBudgetBytes = 8 << 20;

// Answers are settled where they arrive, on the client's I/O thread, which then sends the next
// lookup itself: no thread hand-over per item. With rechecks they are settled on one thread of the
// engine's own instead (see check/settle_runner.h), since a settling thread waits for room in the
// recheck queue, and the rechecks that make that room are lookups served by the same I/O threads.
int settleThreads(const RunOptions& options) {
  return options.recheckDelayMs > 0 ? 1 : 0;
}

// What every pipeline shares: page size, batches, budgets.
PipelineSpec commonPipeline(const RunOptions& options) {
  PipelineSpec spec;
  spec.pageSize = options.qpsFullBatchNum;
  spec.lookupBatch = options.lookupBatchSize;
  spec.settleThreads = settleThreads(options);
  spec.pageBytes = kPageBudgetBytes;
  spec.itemBytes = kItemBudgetBytes;
  spec.consistentRead = options.consistentRead;
  return spec;
}

// The table is scanned in `scan_parallel` segments that share qps_full between them.
PipelineSpec tablePipeline(const RunOptions& options) {
  PipelineSpec spec = commonPipeline(options);
  spec.scanners = options.scanParallel;
  spec.scanLimit = options.qpsFull / options.scanParallel;
  spec.decoders = options.scanParallel;
  spec.lookups = options.checkParallel;
  spec.lookupLimit = options.qpsFull;
  spec.scanLimiterName = "fetcherBaseSegment";
  spec.lookupLimiterName = "executorPeerWorker";
  const Slice slice = sliceOf(options);
  spec.segments = sliceSegments(slice);
  spec.totalSegments = slice.totalSegments;
  const int64_t segments = slice.totalSegments;
  spec.scanLines = {logging::Level::Debug,
                    [segments](int64_t i) {
                      return fmt::format("start fetcherBaseSegment segment={}/{}", i, segments);
                    },
                    [segments](int64_t i) {
                      return fmt::format("close fetcherBaseSegment segment={}/{}", i, segments);
                    }};
  spec.decodeLines = {logging::Level::Debug,
                      [](int64_t i) { return fmt::format("start parserWorker[{}]", i); },
                      [](int64_t i) { return fmt::format("close parserWorker[{}]", i); }};
  spec.lookupLines = {logging::Level::Debug,
                      [](int64_t i) { return fmt::format("start executorPeerWorker[{}]", i); },
                      [](int64_t i) { return fmt::format("close executorPeerWorker[{}]", i); }};
  spec.scansDoneLine = "all fetcher segments done, fetcherChan closed";
  spec.decodesDoneLine = "all parser workers done, parserChan closed";
  spec.scanFailed = [segments](int64_t i, const std::string& cause) {
    return fmt::format("fetcher segment={}/{} scan failed[{}]", i, segments, cause);
  };
  return spec;
}

// By default an index is scanned whole by one scanner, decoded by one decoder and looked up one
// item at a time, each at the full rate. With index_parallel it is scanned, decoded and looked up
// as wide as the table. Either way the scanner and the lookups each have one pair of INFO lines.
PipelineSpec indexPipeline(const RunOptions& options, const std::string& index) {
  PipelineSpec spec = commonPipeline(options);
  spec.indexName = index;
  const Slice slice = sliceOf(options);
  spec.segments = sliceSegments(slice);
  spec.totalSegments = slice.totalSegments;
  if (options.indexParallel) {
    spec.segmented = true;
    spec.scanners = options.scanParallel;
    spec.scanLimit = options.qpsFull / options.scanParallel;
    spec.decoders = options.scanParallel;
    spec.lookups = options.checkParallel;
  } else if (isSliced(options)) {
    // A worker of a sliced check scans only its slice of the index too, one segment at a time.
    spec.segmented = true;
    spec.scanners = 1;
    spec.scanLimit = options.qpsFull;
    spec.decoders = 1;
    spec.lookups = 1;
  } else {
    spec.segmented = false;
    spec.scanners = 1;
    spec.scanLimit = options.qpsFull;
    spec.decoders = 1;
    spec.lookups = 1;
  }
  spec.lookupLimit = options.qpsFull;
  spec.scanLimiterName = "fetcherIndex";
  spec.lookupLimiterName = "executorIndexPeer";
  spec.scanLines = {
      logging::Level::Info,
      [index](int64_t) { return fmt::format("start fetcherIndex for index[{}]", index); },
      [index](int64_t) { return fmt::format("close fetcherIndex for index[{}]", index); }, true};
  spec.decodeLines = {logging::Level::Debug,
                      [](int64_t i) { return fmt::format("start parserWorker[{}]", i); },
                      [](int64_t i) { return fmt::format("close parserWorker[{}]", i); }};
  spec.lookupLines = {
      logging::Level::Info,
      [index](int64_t) { return fmt::format("start executorIndexPeer for index[{}]", index); },
      [index](int64_t) { return fmt::format("close executorIndexPeer for index[{}]", index); },
      true};
  spec.scanFailed = [index](int64_t, const std::string& cause) {
    return fmt::format("fetcherIndex scan index[{}] failed[{}]", index, cause);
  };
  return spec;
}

// The reverse pass reads the peer as the table pipeline reads the base (same segments, rates and
// parallelism), but only the key attributes, on both sides.
PipelineSpec reversePipeline(const RunOptions& options, const KeySchema& keys) {
  PipelineSpec spec = tablePipeline(options);
  std::vector<std::string> keyNames{keys.partitionKey};
  if (!keys.sortKey.empty()) keyNames.push_back(keys.sortKey);
  spec.scanProjection = keyNames;
  spec.lookupProjection = keyNames;
  spec.scanLimiterName = "fetcherPeerSegment";
  spec.lookupLimiterName = "executorBaseWorker";
  const int64_t segments = options.scanParallel;
  spec.scanLines.started = [segments](int64_t i) {
    return fmt::format("start fetcherPeerSegment segment={}/{}", i, segments);
  };
  spec.scanLines.finished = [segments](int64_t i) {
    return fmt::format("close fetcherPeerSegment segment={}/{}", i, segments);
  };
  spec.lookupLines.started = [](int64_t i) {
    return fmt::format("start executorBaseWorker[{}]", i);
  };
  spec.lookupLines.finished = [](int64_t i) {
    return fmt::format("close executorBaseWorker[{}]", i);
  };
  spec.scansDoneLine.clear();
  spec.decodesDoneLine.clear();
  spec.scanFailed = [segments](int64_t i, const std::string& cause) {
    return fmt::format("reverse fetcher segment={}/{} scan failed[{}]", i, segments, cause);
  };
  return spec;
}

AttributeFilter ignoring(const RunOptions& options) {
  AttributeFilter filter;
  filter.ignored.insert(options.ignoreAttributes.begin(), options.ignoreAttributes.end());
  return filter;
}

}  // namespace

DocumentChecker::DocumentChecker(const RunOptions& options, DynamoClient& source,
                                 DynamoClient& target, Clock& clock)
    : options_(options),
      roles_(rolesFor(options)),
      base_(options.checkMode == "source" ? source : target),
      peer_(options.checkMode == "source" ? target : source),
      clock_(clock) {}

Result<TableSummary> DocumentChecker::run(ReportWriter& report) {
  if (auto outline = checkOutline(); !outline) {
    DiffRecord record;
    record.type = RecordType::TableOutlineError;
    record.table = roles_.baseTable;
    record.base = roles_.baseName;
    record.peer = roles_.peerName;
    record.error = outline.error().message;
    report.write(std::move(record));
    return fail(fmt::format("{} check outline failed[{}]", roles_.label, outline.error().message));
  }
  if (ledger_) {
    if (auto agreed = ledger_->agreeIndexes(indexes_); !agreed) {
      return fail(fmt::format("{} resume failed[{}]", roles_.label, agreed.error().message));
    }
  }
  logging::info("Checking details (scan={}, check={})", options_.scanParallel,
                options_.checkParallel);
  if (isSliced(options_)) {
    const Slice slice = sliceOf(options_);
    logging::info("Slice: worker_index={} of worker_count={}, {} of total_segments={}",
                  slice.workerIndex, slice.workerCount, sliceSegments(slice).size(),
                  slice.totalSegments);
  }
  if (options_.maxErrors > 0) errorLimit_.emplace(options_.maxErrors, *stop_);
  auto counts = runTable(report);
  if (!counts || counts->interrupted) return counts;
  if (auto indexes = runIndexes(report); !indexes) return tl::unexpected(indexes.error());
  // A resumed run whose reverse pass is through (killed before it removed its checkpoint) has
  // its summary in the report already.
  const bool reverseThrough = passThrough(static_cast<int64_t>(1 + indexes_.size()));
  if (options_.reverseCheck && !reverseThrough && !report.failed() && !stop_->requested()) {
    if (auto reverse = runReverse(report); !reverse) return tl::unexpected(reverse.error());
  }
  if (stop_->reason() == StopReason::Aborted && errorLimit_ && errorLimit_->reached()) {
    // The summaries already say the run was cut short; the report is whole up to there.
    report.close();
    return fail(errorLimit_->message());
  }
  return counts;
}

Status DocumentChecker::checkOutline() {
  auto baseDesc = base_.describeTable(roles_.baseTable);
  if (!baseDesc) {
    return fail(fmt::format("describe base table failed[{}]", baseDesc.error().message));
  }
  auto peerDesc = peer_.describeTable(roles_.peerTable);
  if (!peerDesc) {
    return fail(fmt::format("describe peer table failed[{}]", peerDesc.error().message));
  }

  if (baseDesc->itemCount && peerDesc->itemCount && *baseDesc->itemCount != *peerDesc->itemCount) {
    logging::warning("table[{}] base count[{}] != peer count[{}]", roles_.baseTable,
                     *baseDesc->itemCount, *peerDesc->itemCount);
  }
  const int64_t total = std::max(baseDesc->itemCount.value_or(0), peerDesc->itemCount.value_or(0));
  baseItemCount_ = baseDesc->itemCount.value_or(0);
  sampler_ = std::make_unique<Sample>(options_.sample, total);

  KeySchemaReading keys = readKeySchema(baseDesc->keySchema);
  if (!keys.problem.empty()) {
    return fail(fmt::format("parse primary and sort key failed[{}]", keys.problem));
  }
  keys_ = keys.keys;

  indexes_.clear();
  indexProjections_.clear();
  for (const auto& index : baseDesc->localSecondaryIndexes) {
    indexes_.push_back(index.indexName);
    indexProjections_.push_back(projectedAttributes(keys_, index));
    logging::info("{} found LSI[{}] with keySchema[{}]", roles_.label, index.indexName,
                  KeySchemaText{&index.keySchema});
  }
  return {};
}

Result<TableSummary> DocumentChecker::runTable(ReportWriter& report) {
  logging::info("{} runBaseMode with scanParallel={}, checkParallel={}", roles_.label,
                options_.scanParallel, options_.checkParallel);
  if (passThrough(0)) {
    if (!ledger_->finishedTableCounts()) return fail("checkpoint holds no table counts");
    logging::info("{} table already checked, resumed after it", roles_.label);
    return *ledger_->finishedTableCounts();
  }
  PeerComparison comparison(roles_, report, FindingKinds::forTable(), ignoring(options_));
  if (progress_) progress_->beginStage("table " + roles_.baseTable, baseItemCount_);
  auto counts = runChecked(tablePipeline(options_), 0, roles_, base_, peer_, comparison, report);
  if (!counts) return counts;
  if (progress_) progress_->endStage();
  writeSummary(report, summaryRecord(RecordType::TableSummary, "", *counts), *counts);
  return counts;
}

Status DocumentChecker::runIndexes(ReportWriter& report) {
  if (indexes_.empty()) {
    logging::info("{} no indexes to check", roles_.label);
    return {};
  }
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    // A failed write ends the run; a stop leaves the rest unchecked.
    if (report.failed() || stop_->requested()) break;
    const std::string& index = indexes_[i];
    const auto pass = static_cast<int64_t>(1 + i);
    if (passThrough(pass)) continue;
    logging::info("{} start checking index[{}]", roles_.label, index);
    AttributeFilter filter = ignoring(options_);
    filter.projection = indexProjections_[i];
    PeerComparison comparison(roles_, report, FindingKinds::forIndex(index), std::move(filter));
    // DescribeTable gives no item count for a local secondary index: no percent for it.
    if (progress_) progress_->beginStage("table " + roles_.baseTable + " index " + index, 0);
    auto counts =
        runChecked(indexPipeline(options_, index), pass, roles_, base_, peer_, comparison, report);
    if (!counts) return tl::unexpected(counts.error());
    if (progress_) progress_->endStage();
    writeSummary(report, summaryRecord(RecordType::IndexSummary, index, *counts), *counts);
    if (counts->interrupted) return {};
    logging::info("{} finish checking index[{}]", roles_.label, index);
  }
  return {};
}

Status DocumentChecker::runReverse(ReportWriter& report) {
  logging::info("{} start reverse check of {} in {}", roles_.label, roles_.peerTable,
                roles_.baseTable);
  const Roles reverse = reversed(roles_);
  BaseLookup lookup(roles_, report);
  if (progress_) progress_->beginStage("reverse check of " + roles_.peerTable, 0);
  const auto pass = static_cast<int64_t>(1 + indexes_.size());
  auto counts =
      runChecked(reversePipeline(options_, keys_), pass, reverse, peer_, base_, lookup, report);
  if (!counts) return tl::unexpected(counts.error());
  if (progress_) progress_->endStage();
  writeSummary(report, summaryRecord(RecordType::ReverseSummary, "", *counts), *counts);
  reverseCounts_ = *counts;
  return {};
}

// The pipeline's judge settles each item at once; with recheck_delay_ms, a recheck stands in
// between and the findings that it confirms are counted in once it has finished. With max_errors,
// every failed lookup is counted against the run's limit. The counts are marked with the reason of
// a stop that cut the pipeline short.
Result<TableSummary> DocumentChecker::runChecked(PipelineSpec spec, int64_t pass,
                                                 const Roles& roles, DynamoClient& scanned,
                                                 DynamoClient& lookedUp, Judge& judge,
                                                 ReportWriter& report) {
  spec.pass = pass;
  std::optional<Recheck> recheck;
  if (options_.recheckDelayMs > 0) {
    recheck.emplace(
        judge,
        RecheckSides{scanned, roles.baseTable, lookedUp, roles.peerTable, spec.lookupProjection},
        clock_, std::chrono::milliseconds(options_.recheckDelayMs), kRecheckBudgetBytes);
  }
  ItemCheck& settled = recheck ? static_cast<ItemCheck&>(*recheck) : judge;
  std::optional<ErrorCountingCheck> counting;
  if (errorLimit_) counting.emplace(settled, *errorLimit_);
  ItemCheck& check = counting ? static_cast<ItemCheck&>(*counting) : settled;

  PipelineContext context{roles, scanned, lookedUp,        check,   *sampler_,
                          keys_, clock_,  &limitObserver_, nullptr, &report};
  context.progress = progress_;
  context.stop = stop_;
  context.ledger = ledger_;
  auto counts = runPipeline(spec, context);
  // The run ends here: its last checkpoint is of what it committed, before anything the report
  // takes on the way out.
  if (ledger_ && (!counts || counts->interrupted)) ledger_->freeze();
  if (!counts) {
    if (recheck) recheck->abandon();
    return counts;
  }
  if (recheck) {
    const RecheckCounts rechecked = recheck->finish();
    counts->diff += rechecked.diff;
    counts->missing += rechecked.missing;
    counts->error += rechecked.error;
    counts->settled = rechecked.settled;
  }
  // The pipeline says whether a stop cut it short; the request says why.
  if (counts->interrupted) {
    counts->interrupted = stop_->reason() == StopReason::Interrupted;
    counts->aborted = stop_->reason() == StopReason::Aborted;
  }
  return counts;
}

void DocumentChecker::writeSummary(ReportWriter& report, DiffRecord summary,
                                   const TableSummary& counts) {
  if (ledger_ && !counts.interrupted && !counts.aborted) {
    ledger_->finishPass(std::move(summary));
  } else {
    report.write(std::move(summary));
  }
}

DiffRecord DocumentChecker::summaryRecord(RecordType type, std::string indexName,
                                          const TableSummary& counts) const {
  DiffRecord summary;
  summary.type = type;
  summary.table = roles_.baseTable;
  summary.base = roles_.baseName;
  summary.peer = roles_.peerName;
  summary.indexName = std::move(indexName);
  summary.summary = counts;
  return summary;
}

}  // namespace quorlet
