#include "check/checker.h"

#include "check/document_checker.h"
#include "check/table_schema.h"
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
  tables.source = describeForReport(source_, options_.source.table);
  tables.target = describeForReport(target_, options_.target.table);
  return tables;
}

Status Checker::check(const TableDescriptions& tables, ReportWriter& report) {
  const std::string& sourceTable = options_.source.table;
  const std::string& targetTable = options_.target.table;
  std::string mismatch = validateTableSchema(tables.source, tables.target);
  if (!mismatch.empty()) {
    writeTableSchemaDiff(report, sourceTable, targetTable, mismatch);
    logging::error("Table schema mismatch, skip data checking: {}", mismatch);
    return {};
  }
  logging::info("Checking {} -> {} (mode: {})", sourceTable, targetTable, options_.checkMode);
  DocumentChecker documentChecker(options_, source_, target_, clock_);
  auto counts = documentChecker.run(report);
  if (!counts) return tl::unexpected(counts.error());
  logCompletion(*counts);
  return {};
}

}  // namespace quorlet
