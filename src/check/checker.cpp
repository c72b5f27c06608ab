#include "check/checker.h"

#include <fmt/format.h>

#include "check/document_checker.h"
#include "check/table_schema.h"
#include "config/options.h"
#include "log/log.h"
#include "report/report.h"

namespace {
constexpr const char* kGreen = "\033[32m";
constexpr const char* kCyan = "\033[36m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kRed = "\033[31m";
constexpr const char* kReset = "\033[0m";

void logCompletion(const CheckCounts& counts) {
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

Checker::Checker(std::shared_ptr<DynamoClient> source, std::shared_ptr<DynamoClient> target)
    : source_(std::move(source)), target_(std::move(target)) {}

std::unique_ptr<Checker> NewChecker(std::shared_ptr<DynamoClient> source,
                                    std::shared_ptr<DynamoClient> target) {
  return std::make_unique<Checker>(std::move(source), std::move(target));
}

Status Checker::Run() {
  const std::string& sourceTable = Opts.SourceTable;
  const std::string& targetTable = Opts.TargetTable;

  // Both tables are described even when the first fails, so the log names every missing table.
  std::optional<TableDesc> sourceDesc = getTableDesc(*source_, sourceTable);
  std::optional<TableDesc> targetDesc = getTableDesc(*target_, targetTable);

  if (auto opened = initReporterWithDesc(sourceDesc, targetDesc); !opened) {
    return fail(fmt::format("init diff json report failed[{}]", opened.error().message));
  }

  std::string mismatch = validateTableSchema(sourceDesc, targetDesc);
  if (!mismatch.empty()) {
    writeTableSchemaDiff(sourceTable, targetTable, mismatch);
    logging::error("Table schema mismatch, skip data checking: {}", mismatch);
  } else {
    logging::info("Checking {} -> {} (mode: {})", sourceTable, targetTable, Opts.CheckMode);
    auto documentChecker = NewDocumentChecker(0, sourceTable, targetTable, source_, target_);
    logCompletion(documentChecker->Run());
  }
  closeReporter();
  return {};
}
