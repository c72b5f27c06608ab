#include "run/run.h"

#include <fmt/format.h>

#include "check/engine.h"
#include "clients/clients.h"
#include "config/option_table.h"
#include "console/console_lines.h"
#include "console/progress_reporter.h"
#include "dynamo/endpoint.h"
#include "dynamo/http_dynamo_client.h"
#include "log/log.h"
#include "planner/describe_table.h"
#include "planner/plan_builder.h"
#include "report/checkpoint_file.h"
#include "report/repair_writer.h"
#include "report/report_writer.h"
#include "run/checkpoint_keeper.h"
#include "console/fatal_lines.h"

namespace quorlet {
namespace {

// The report's header, but for its start time: the settings every report shows, both tables'
// keys, the opt-in settings not at their defaults and the slice of a sliced check.
ReportMeta reportMeta(const Settings& settings, const CheckPlan& plan) {
  ReportMeta meta;
  meta.schemaVersion = "1";
  meta.settings = reportSettings(settings, MetaPlace::Settings);
  meta.sourceDesc = plan.source.keys;
  meta.targetDesc = plan.target.keys;
  meta.optionalSettings = reportSettings(settings, MetaPlace::Optional);
  for (auto& slice : reportSettings(settings, MetaPlace::Slice)) {
    meta.optionalSettings.push_back(std::move(slice));
  }
  return meta;
}

}  // namespace

Result<RunOutcome> runCheck(const Settings& settings, const Environment& environment, Clock& clock,
                            ProgressConsole* console, StopRequest* stop,
                            const Checkpoint* resumeFrom) {
  // Each client's waits between attempts are timers of its own transport's event loop.
  auto clients = makeClients(settings, environment, clock);
  if (!clients) return tl::unexpected(clients.error());
  DynamoClient& source = *clients->source;
  DynamoClient& target = *clients->target;
  // A stop must not wait for read units.
  if (stop) {
    clients->source->interruptWaitsOn(stop->token());
    clients->target->interruptWaitsOn(stop->token());
  }
  const ProgressMode mode = console
                                ? progressMode(settings.progress, console->facts().stderrIsTerminal)
                                : ProgressMode::Off;
  if (mode == ProgressMode::Off) {
    return checkTables(settings, source, target, clock, nullptr, stop, resumeFrom);
  }
  // The reporter ends the line however checkTables returns.
  Progress progress(clock);
  ProgressReporter reporter(progress, *console, mode, clock);
  if (Status started = reporter.start(); !started) {
    return rewrap(started.error(), fmt::format("checker runs failed[{}]", started.error().message));
  }
  return checkTables(settings, source, target, clock, &progress, stop, resumeFrom);
}

Result<RunOutcome> checkTables(const Settings& settings, DynamoClient& source, DynamoClient& target,
                               Clock& clock, Progress* progress, StopRequest* stop,
                               const Checkpoint* resumeFrom) {
  CheckSides sides = checkSides(settings);
  ConsoleLines console(sides.label);
  // Both tables are described once, and the log names every table that cannot be.
  const CheckPlan plan = planCheck(settings, std::move(sides), source, target, console);

  // Declared before the report, which points to it until its close(), so that it outlives it.
  std::unique_ptr<RepairWriter> repair;
  auto report = resumeFrom
                    ? ReportWriter::resume(settings.diffOutputFile, settings.diffOutputJson,
                                           {resumeFrom->reportLength, resumeFrom->reportRecords,
                                            resumeFrom->findings, 0})
                    : ReportWriter::open(settings.diffOutputFile, settings.diffOutputJson,
                                         reportMeta(settings, plan));
  if (!report) {
    return rewrap(report.error(),
                  fmt::format("checker runs failed[init diff json report failed[{}]]",
                              report.error().message));
  }
  // Created with the report, once the report has made the directory.
  if (!settings.repairOutput.empty()) {
    auto opened = resumeFrom ? RepairWriter::resume(settings.diffOutputFile, settings.repairOutput,
                                                    resumeFrom->repairLength)
                             : RepairWriter::open(settings.diffOutputFile, settings.repairOutput);
    if (!opened) {
      return rewrap(opened.error(), fmt::format("checker runs failed[{}]", opened.error().message));
    }
    repair = std::move(*opened);
    (*report)->setFollower(*repair);
  }
  // The ledger points to the report and the keeper to the ledger: declared after them, they go
  // first.
  CheckpointFile checkpointFile(settings.diffOutputFile);
  std::optional<PageLedger> ledger;
  std::optional<CheckpointKeeper> keeper;
  if (settings.resume) {
    Checkpoint start;
    if (resumeFrom) {
      start = *resumeFrom;
      logging::info("Resuming from checkpoint[{}]: {} records in the report so far",
                    checkpointFile.path(), resumeFrom->reportRecords);
    } else {
      start.settings = checkpointSettings(settings);
    }
    ledger.emplace(std::move(start), resumeFrom != nullptr, **report, checkpointFile, console);
    keeper.emplace(*ledger);
    if (const Status& started = keeper->started(); !started) {
      return rewrap(started.error(),
                    fmt::format("checker runs failed[{}]", started.error().message));
    }
  }
  CheckEnv env{source, target, **report, clock, console};
  env.progress = progress;
  env.stop = stop;
  env.ledger = ledger ? &*ledger : nullptr;
  Engine engine(plan, env);
  auto verdict = engine.run();
  keeper.reset();
  // A failed write cut the report: it is the cause, whatever else the check ran into after it.
  if (auto written = (*report)->writeStatus(); !written) {
    return rewrap(written.error(), fmt::format("write report failed[{}]", written.error().message));
  }
  if (!verdict) return tl::unexpected(fatalError(verdict.error(), plan.label));
  (*report)->close();
  if (auto written = (*report)->writeStatus(); !written) {
    return rewrap(written.error(), fmt::format("write report failed[{}]", written.error().message));
  }
  // A repair file with a gap would mend only part of the peer: as fatal as a report write.
  if (repair) {
    if (auto written = repair->writeStatus(); !written) {
      return rewrap(written.error(),
                    fmt::format("write repair file failed[{}]", written.error().message));
    }
  }
  if (ledger) {
    // A run that cannot be resumed as it says must not look as if it could.
    if (auto saved = ledger->saveStatus(); !saved) {
      return rewrap(saved.error(),
                    fmt::format("write checkpoint failed[{}]", saved.error().message));
    }
    // Through: the next run with resume starts afresh. Stopped: the checkpoint is its way on.
    if (!verdict->interrupted) {
      if (auto removed = checkpointFile.remove(); !removed) {
        return rewrap(removed.error(),
                      fmt::format("remove checkpoint failed[{}]", removed.error().message));
      }
    }
  }
  for (const DescribedTable* table : {&plan.source, &plan.target}) {
    if (table->unreachable) {
      return fail(ErrorCode::Other,
                  fmt::format("checker runs failed[table {} could not be described]", table->name));
    }
  }
  return RunOutcome{(*report)->findings()};
}

Result<std::optional<Checkpoint>> checkpointToResume(const Settings& settings) {
  if (!settings.resume) return std::nullopt;
  const CheckpointFile file(settings.diffOutputFile);
  auto loaded = file.load();
  if (!loaded || !*loaded) return loaded;
  const std::string mismatch = settingsMismatch((*loaded)->settings, checkpointSettings(settings));
  if (!mismatch.empty()) {
    return fail(ErrorCode::InvalidInput,
                fmt::format("resume failed: checkpoint[{}] was taken with other settings ({}); "
                            "restore them, or move the output directory away to start afresh",
                            file.path(), mismatch));
  }
  return loaded;
}

int completedExitStatus(const Settings& settings, const RunOutcome& outcome) {
  return settings.failOnIssues && outcome.findings > 0 ? 3 : 0;
}

}  // namespace quorlet
