#include "check/checker.h"

#include "check/document_checker.h"
#include "check/table_schema.h"
#include "check/table_settings.h"
#include "log/color_writer.h"
#include "log/log.h"

namespace quorlet {
namespace {

using logging::kCyan;
using logging::kGreen;
using logging::kRed;
using logging::kReset;
using logging::kYellow;

void logCompletion(const TableSummary& counts) {
  const int64_t totalIssues = counts.diff + counts.missing + counts.error;
  if (totalIssues == 0) {
    logging::info("Check completed: {}compared{}={}{}{}, no issues found ✓", kCyan, kReset, kGreen,
                  counts.compared, kReset);
    return;
  }
  logging::info(
      "Check completed: {}compared{}={}{}{}, {}diff{}={}{}{}, {}missing{}={}{}{}, "
      "{}error{}={}{}{}, {}total_issues{}={}{}{}",
      kGreen, kGreen, kGreen, counts.compared, kReset, kCyan, kCyan, kCyan, counts.diff, kReset,
      kYellow, kYellow, kYellow, counts.missing, kReset, kRed, kRed, kRed, counts.error, kReset,
      kRed, kRed, kRed, totalIssues, kReset);
}

}  // namespace

Checker::Checker(const RunOptions& options, DynamoClient& source, DynamoClient& target,
                 Clock& clock)
    : options_(options), source_(source), target_(target), clock_(clock) {}

TableDescriptions Checker::describeTables() {
  TableDescriptions tables;
  bool sourceUnreachable = false;
  bool targetUnreachable = false;
  tables.sourceAnswer = describeOrLog(source_, options_.source.table, &sourceUnreachable);
  tables.targetAnswer = describeOrLog(target_, options_.target.table, &targetUnreachable);
  if (sourceUnreachable) tables.undescribable.push_back(options_.source.table);
  if (targetUnreachable) tables.undescribable.push_back(options_.target.table);
  if (tables.sourceAnswer) {
    tables.source = describeTableKeys(options_.source.table, *tables.sourceAnswer);
  }
  if (tables.targetAnswer) {
    tables.target = describeTableKeys(options_.target.table, *tables.targetAnswer);
  }
  return tables;
}

// A key schema mismatch ends the data check but not this comparison: the settings are a question
// of their own, and their differences help to tell how the tables came apart.
void Checker::checkSettings(const TableDescriptions& tables, ReportWriter& report) {
  if (!options_.checkTableSettings) return;
  if (!tables.sourceAnswer || !tables.targetAnswer) {
    logging::warning("Table settings not compared: failed to get {} table description",
                     tables.sourceAnswer ? "target" : "source");
    return;
  }
  settingsFindings_ =
      checkTableSettings({source_, options_.source.table, *tables.sourceAnswer},
                         {target_, options_.target.table, *tables.targetAnswer}, report);
}

Status Checker::check(const TableDescriptions& tables, ReportWriter& report) {
  const std::string& sourceTable = options_.source.table;
  const std::string& targetTable = options_.target.table;
  std::string mismatch = validateTableSchema(tables.source, tables.target);
  if (!mismatch.empty()) {
    writeTableSchemaDiff(report, sourceTable, targetTable, mismatch);
    logging::error("Table schema mismatch, skip data checking: {}", mismatch);
    checkSettings(tables, report);
    return {};
  }
  if (!ledger_ || !ledger_->resumed()) checkSettings(tables, report);
  logging::info("Checking {} -> {} (mode: {})", sourceTable, targetTable, options_.checkMode);
  DocumentChecker documentChecker(options_, source_, target_, clock_);
  documentChecker.trackProgress(progress_);
  documentChecker.stopOn(stop_);
  documentChecker.keepCheckpoint(ledger_);
  auto counts = documentChecker.run(report);
  if (!counts) return tl::unexpected(counts.error());
  // The counts are not the verdict when findings were lost; the caller says why.
  if (report.failed()) return fail("write report failed");
  interrupted_ = counts->interrupted || (stop_ && stop_->requested());
  if (interrupted_) return {};
  logCompletion(*counts);
  if (const auto& reverse = documentChecker.reverseCounts()) {
    logging::info("Reverse check completed: compared={}, missing={}, error={}", reverse->compared,
                  reverse->missing, reverse->error);
  }
  return {};
}

}  // namespace quorlet
