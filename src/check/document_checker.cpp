#include "check/document_checker.h"

#include <fmt/format.h>

#include <algorithm>

#include "check/item_check.h"
#include "check/log_text.h"
#include "log/log.h"

namespace quorlet {
namespace {

// The table is scanned in `scan_parallel` segments that share qps_full between them.
PipelineSpec tablePipeline(const RunOptions& options) {
  PipelineSpec spec;
  spec.scanners = options.scanParallel;
  spec.pageSize = options.qpsFullBatchNum;
  spec.scanLimit = options.qpsFull / options.scanParallel;
  spec.decoders = options.scanParallel;
  spec.lookups = options.checkParallel;
  spec.lookupLimit = options.qpsFull;
  spec.scanLimiterName = "fetcherBaseSegment";
  spec.lookupLimiterName = "executorPeerWorker";
  const int64_t segments = options.scanParallel;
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

// An index is scanned whole by one scanner, decoded by one decoder and looked up by one worker,
// each at the full rate.
PipelineSpec indexPipeline(const RunOptions& options, const std::string& index) {
  PipelineSpec spec;
  spec.indexName = index;
  spec.scanners = 1;
  spec.pageSize = options.qpsFullBatchNum;
  spec.scanLimit = options.qpsFull;
  spec.decoders = 1;
  spec.lookups = 1;
  spec.lookupLimit = options.qpsFull;
  spec.scanLimiterName = "fetcherIndex";
  spec.lookupLimiterName = "executorIndexPeer";
  spec.scanLines = {
      logging::Level::Info,
      [index](int64_t) { return fmt::format("start fetcherIndex for index[{}]", index); },
      [index](int64_t) { return fmt::format("close fetcherIndex for index[{}]", index); }};
  spec.decodeLines = {logging::Level::Debug,
                      [](int64_t i) { return fmt::format("start parserWorker[{}]", i); },
                      [](int64_t i) { return fmt::format("close parserWorker[{}]", i); }};
  spec.lookupLines = {
      logging::Level::Info,
      [index](int64_t) { return fmt::format("start executorIndexPeer for index[{}]", index); },
      [index](int64_t) { return fmt::format("close executorIndexPeer for index[{}]", index); }};
  spec.scanFailed = [index](int64_t, const std::string& cause) {
    return fmt::format("fetcherIndex scan index[{}] failed[{}]", index, cause);
  };
  return spec;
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
    record.type = "table_outline_error";
    record.table = roles_.baseTable;
    record.base = roles_.baseName;
    record.peer = roles_.peerName;
    record.error = outline.error().message;
    report.write(std::move(record));
    return fail(fmt::format("{} check outline failed[{}]", roles_.label, outline.error().message));
  }
  logging::info("Checking details (scan={}, check={})", options_.scanParallel,
                options_.checkParallel);
  auto counts = runTable(report);
  if (!counts) return counts;
  if (auto indexes = runIndexes(report); !indexes) return tl::unexpected(indexes.error());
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
  sampler_ = std::make_unique<Sample>(options_.sample, total);

  KeySchemaReading keys = readKeySchema(baseDesc->keySchema);
  if (!keys.problem.empty()) {
    return fail(fmt::format("parse primary and sort key failed[{}]", keys.problem));
  }
  keys_ = keys.keys;

  indexes_.clear();
  for (const auto& index : baseDesc->localSecondaryIndexes) {
    indexes_.push_back(index.indexName);
    logging::info("{} found LSI[{}] with keySchema[{}]", roles_.label, index.indexName,
                  KeySchemaText{&index.keySchema});
  }
  return {};
}

Result<TableSummary> DocumentChecker::runTable(ReportWriter& report) {
  logging::info("{} runBaseMode with scanParallel={}, checkParallel={}", roles_.label,
                options_.scanParallel, options_.checkParallel);
  PeerComparison comparison(roles_, peer_, report, FindingKinds::forTable());
  auto counts = runPipeline(tablePipeline(options_),
                            {roles_, base_, comparison, *sampler_, keys_, clock_, &limitObserver_});
  if (counts) report.write(summaryRecord("table_summary", "", *counts));
  return counts;
}

Status DocumentChecker::runIndexes(ReportWriter& report) {
  if (indexes_.empty()) {
    logging::info("{} no indexes to check", roles_.label);
    return {};
  }
  for (const std::string& index : indexes_) {
    logging::info("{} start checking index[{}]", roles_.label, index);
    PeerComparison comparison(roles_, peer_, report, FindingKinds::forIndex(index));
    auto counts = runPipeline(indexPipeline(options_, index), {roles_, base_, comparison, *sampler_,
                                                               keys_, clock_, &limitObserver_});
    if (!counts) return tl::unexpected(counts.error());
    report.write(summaryRecord("index_summary", index, *counts));
    logging::info("{} finish checking index[{}]", roles_.label, index);
  }
  return {};
}

DiffRecord DocumentChecker::summaryRecord(std::string type, std::string indexName,
                                          const TableSummary& counts) const {
  DiffRecord summary;
  summary.type = std::move(type);
  summary.table = roles_.baseTable;
  summary.base = roles_.baseName;
  summary.peer = roles_.peerName;
  summary.indexName = std::move(indexName);
  summary.summary = counts;
  return summary;
}

}  // namespace quorlet
