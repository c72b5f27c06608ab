#pragma once

// The engine that compares the data of one pair of tables: one table (the base) is scanned, every
// item is looked up in the other (the peer), first through the table itself, then through each of
// the base table's local secondary indexes, one pipeline (check/pipeline.h) each.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check/error_limit.h"
#include "check/page_ledger.h"
#include "check/pipeline.h"
#include "check/roles.h"
#include "check/sample.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/stop_request.h"
#include "config/run_options.h"
#include "dynamo/dynamo_client.h"
#include "dynamo/key_schema.h"
#include "report/diff_record.h"
#include "report/report_writer.h"

namespace quorlet {

class DocumentChecker {
 public:
  // Roles follow check_mode. Every reference must outlive the checker.
  DocumentChecker(const RunOptions& options, DynamoClient& source, DynamoClient& target,
                  Clock& clock);

  // Runs the outline, the table's pipeline and each index's, writing a summary record after
  // each; returns the table pipeline's counts. An outline failure writes the outline record
  // first. Any failure comes back as the text the run ends with.
  Result<TableSummary> run(ReportWriter& report);

  // Describes both tables and prepares the sampler, key names and indexes.
  Status checkOutline();

  // The reverse pass's counts, once run() has made it (reverse_check).
  const std::optional<TableSummary>& reverseCounts() const { return reverseCounts_; }

  // Set before run; see LimitObserver.
  void observeLimits(LimitObserver observer) { limitObserver_ = std::move(observer); }

  // Set before run: each pipeline is a stage of `progress` ("table NAME", "table NAME index
  // INDEX") and counts into it. Must outlive the checker.
  void trackProgress(Progress* progress) { progress_ = progress; }

  // Set before run: the request whose stop ends the check early (the checker has one of its own
  // otherwise, which max_errors uses). At a stop the pipeline under way ends with its summary
  // marked "interrupted" or "aborted" and no further index is checked; an abort (max_errors) also
  // closes the report and fails the run with the count and last error. `stop` must outlive the
  // run.
  void stopOn(StopRequest* stop) {
    if (stop) stop_ = stop;
  }

  // Set before run: the pages go through `ledger`, which keeps the run's checkpoint. A resumed
  // run skips the passes the ledger has through and goes on with the one under way. Must outlive
  // the checker.
  void keepCheckpoint(PageLedger* ledger) { ledger_ = ledger; }

 private:
  Result<TableSummary> runTable(ReportWriter& report);
  Status runIndexes(ReportWriter& report);
  Status runReverse(ReportWriter& report);
  Result<TableSummary> runChecked(PipelineSpec spec, int64_t pass, const Roles& roles,
                                  DynamoClient& scanned, DynamoClient& lookedUp, Judge& judge,
                                  ReportWriter& report);
  // Writes a pass's summary; through the ledger when the pass went through, so that the
  // checkpoint moves on to the next pass with it.
  void writeSummary(ReportWriter& report, DiffRecord summary, const TableSummary& counts);
  // Whether a resumed run has the pass already through.
  bool passThrough(int64_t pass) const { return ledger_ && pass < ledger_->startPass(); }
  DiffRecord summaryRecord(RecordType type, std::string indexName,
                           const TableSummary& counts) const;
  Result<TableSummary> runPipelineOf(const PipelineSpec& spec, ItemCheck& comparison);

  const RunOptions& options_;
  const Roles roles_;
  DynamoClient& base_;
  DynamoClient& peer_;
  Clock& clock_;
  LimitObserver limitObserver_;
  Progress* progress_ = nullptr;
  StopRequest ownStop_;
  StopRequest* stop_ = &ownStop_;
  PageLedger* ledger_ = nullptr;
  // Made by run when max_errors is set; counts over the table and every index.
  std::optional<ErrorLimit> errorLimit_;

  // Set by checkOutline, before any pipeline runs; read-only afterwards.
  std::unique_ptr<Sample> sampler_;  // thread-safe on its own, shared by every pipeline
  KeySchema keys_;
  std::vector<std::string> indexes_;
  int64_t baseItemCount_ = 0;  // DescribeTable's ItemCount of the base table; 0 when absent
  // Per index, the attributes it projects; none when it projects all (see attribute_filter.h).
  std::vector<std::optional<std::set<std::string, std::less<>>>> indexProjections_;
  std::optional<TableSummary> reverseCounts_;
};

}  // namespace quorlet
