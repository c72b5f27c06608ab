#pragma once

// What the engine's tests share: the settings of a small, fast check between tables "src" and
// "dst", a report in a temporary directory, the engine run as the program runs it, and ways to
// read that report back.

#include <simdjson.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "check/engine.h"
#include "config/settings.h"
#include "console/console_lines.h"
#include "planner/describe_table.h"
#include "planner/plan_builder.h"
#include "report/report_writer.h"
#include "console/fatal_lines.h"
#include "support/test_support.h"

namespace quorlet::test {

inline Settings engineSettings(const std::string& outputDir) {
  Settings s;
  s.logLevel = LogLevel::Debug;
  s.source.table = "src";
  s.target.table = "dst";
  s.qpsFull = 100000;
  s.qpsFullBatchNum = 16;
  s.sample = 0;
  s.scanParallel = 4;
  s.checkParallel = 3;
  s.diffOutputFile = outputDir;
  s.diffOutputJson = "diff.json";
  s.checkMode = CheckMode::Source;
  return s;
}

// A sliced check's settings as validation leaves them: total_segments resolved.
inline void slice(Settings& s, int64_t workers, int64_t worker,
                  std::optional<int64_t> totalSegments = std::nullopt) {
  s.workerCount = workers;
  s.workerIndex = worker;
  s.totalSegments = totalSegments.value_or(s.scanParallel * workers);
  s.sliced = workers > 1 || totalSegments.has_value();
}

// A report without table descriptions, as the engine's tests need no more.
inline std::unique_ptr<ReportWriter> openReport(const Settings& settings) {
  auto report = ReportWriter::open(settings.diffOutputFile, settings.diffOutputJson, ReportMeta{});
  EXPECT_TRUE(report) << (report ? "" : report.error().message);
  return report ? std::move(*report) : nullptr;
}

// What a test hands the engine besides the tables and the report.
struct EngineHooks {
  StopRequest* stop = nullptr;
  PageLedger* ledger = nullptr;
  Progress* progress = nullptr;
  LimitObserver limits = {};
  BudgetObserver budgets = {};
};

// The console lines of a check between "src" and "dst" with `settings`' roles.
inline ConsoleLines consoleOf(const Settings& settings) {
  const bool source = settings.checkMode == CheckMode::Source;
  return ConsoleLines(checkLabel(source ? settings.source.table : settings.target.table,
                                 source ? settings.target.table : settings.source.table));
}

// The check as the program makes it: both tables described once, the plan built from the
// settings, the console's lines. Returns what the check came to, or its fatal error as the run
// words it.
inline Result<Verdict> engineVerdict(const Settings& given, DynamoClient& source,
                                     DynamoClient& target, ReportWriter& report, Clock& clock,
                                     const EngineHooks& hooks = {}) {
  // Unsliced, the segments follow scan_parallel, as validation resolves them.
  Settings settings = given;
  if (!settings.sliced) settings.totalSegments = settings.scanParallel * settings.workerCount;
  ConsoleLines console = consoleOf(settings);
  DescribedTable sourceTable = describeTable(source, settings.source.table, console);
  DescribedTable targetTable = describeTable(target, settings.target.table, console);
  const CheckPlan plan =
      buildPlan(settings, checkSides(settings), std::move(sourceTable), std::move(targetTable));
  CheckEnv env{source, target, report, clock, console};
  env.stop = hooks.stop;
  env.ledger = hooks.ledger;
  env.progress = hooks.progress;
  env.limitObserver = hooks.limits ? &hooks.limits : nullptr;
  env.budgetObserver = hooks.budgets ? &hooks.budgets : nullptr;
  Engine engine(plan, env);
  auto verdict = engine.run();
  if (!verdict) return tl::unexpected(fatalError(verdict.error(), plan.label));
  return *verdict;
}

// The table pass's counts of such a check (marked interrupted when a stop cut the check short),
// or the check's fatal error.
inline Result<TableSummary> runEngine(const Settings& settings, DynamoClient& source,
                                      DynamoClient& target, ReportWriter& report, Clock& clock,
                                      const EngineHooks& hooks = {}) {
  auto verdict = engineVerdict(settings, source, target, report, clock, hooks);
  if (!verdict) return tl::unexpected(verdict.error());
  if (!verdict->table) return fail(ErrorCode::Other, "the data was not checked");
  return *verdict->table;
}

// The records of a closed report, parsed.
struct ReportRecords {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::vector<simdjson::dom::object> records;

  explicit ReportRecords(const std::string& path) {
    root = parser.parse(simdjson::padded_string(readFile(path)));
    for (auto r : root["records"].get_array()) records.push_back(r.get_object());
  }

  std::vector<simdjson::dom::object> ofType(std::string_view type) const {
    std::vector<simdjson::dom::object> out;
    for (auto r : records) {
      if (std::string_view(r["type"]) == type) out.push_back(r);
    }
    return out;
  }
};

// The records part of a report (everything after the header line), without the time stamps.
inline std::string recordsWithoutTs(const std::string& report) {
  const std::string opening = "\"records\":[\n";
  auto at = report.find(opening);
  if (at == std::string::npos) return "<no records array in: " + report + ">";
  static const std::regex ts("\\{\"ts\":\"[^\"]*\",");
  return std::regex_replace(report.substr(at + opening.size()), ts, "{");
}

}  // namespace quorlet::test
