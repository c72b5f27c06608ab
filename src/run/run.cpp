#include "run/run.h"

#include <fmt/format.h>

#include "auth/default_chain.h"
#include "check/checker.h"
#include "config/slice.h"
#include "dynamo/http_dynamo_client.h"
#include "http/curl_transport.h"
#include "log/log.h"
#include "report/repair_writer.h"
#include "report/report_writer.h"
#include "run/checkpoint_file.h"
#include "run/progress_reporter.h"

namespace quorlet {
namespace {

CurlSettings curlSettings(const EndpointOptions& endpoint) {
  CurlSettings settings;
  settings.insecureSkipVerify = endpoint.insecureSkipVerify;
  settings.maxConnections = endpoint.maxConnections;
  settings.requestTimeoutMs = endpoint.requestTimeoutMs;
  settings.connectTimeoutMs = endpoint.connectTimeoutMs;
  settings.ioThreads = static_cast<int>(endpoint.ioThreads);
  return settings;
}

DynamoClientSettings clientSettings(const EndpointOptions& endpoint, const RunOptions& options) {
  DynamoClientSettings settings;
  settings.credentials = {endpoint.accessKeyId, endpoint.secretAccessKey, endpoint.sessionToken};
  settings.region = endpoint.region;
  settings.endpointUrl = endpoint.endpointUrl;
  settings.maxRetries = static_cast<int>(options.maxRetries);
  settings.adaptiveRate = options.adaptiveRate;
  return settings;
}

// A side on the default chain gets its first credentials here, before any table is described, so
// that a chain without any ends the run at once.
Result<std::unique_ptr<HttpDynamoClient>> makeClient(std::string_view side,
                                                     const EndpointOptions& endpoint,
                                                     const RunOptions& options,
                                                     CurlTransport& transport,
                                                     const Environment& environment, Clock& clock) {
  DynamoClientSettings settings = clientSettings(endpoint, options);
  std::shared_ptr<CachingCredentialsProvider> chain;
  if (endpoint.credentialSource == "default_chain") {
    chain = makeDefaultChainSource({endpoint.profile, endpoint.region}, environment, clock);
    settings.credentialsSource = chain;
  }
  auto client = makeHttpDynamoClient(settings, transport, transport, clock);
  if (!client || !chain) return client;
  auto first = chain->get();
  if (!first) return fail(first.error().message);
  logging::info("{} credentials from the default chain: {}", side, (*first)->provider);
  return client;
}

ReportMeta reportMeta(const RunOptions& options, const TableDescriptions& tables) {
  ReportMeta meta;
  meta.schemaVersion = "1";
  meta.checkMode = options.checkMode;
  meta.sample = options.sample;
  meta.scanParallel = options.scanParallel;
  meta.checkParallel = options.checkParallel;
  meta.qpsFull = options.qpsFull;
  meta.qpsBatchNum = options.qpsFullBatchNum;
  meta.sourceTable = options.source.table;
  meta.targetTable = options.target.table;
  meta.sourceDesc = tables.source;
  meta.targetDesc = tables.target;
  meta.reverseCheck = options.reverseCheck;
  meta.ignoreAttributes = options.ignoreAttributes;
  meta.consistentRead = options.consistentRead;
  meta.recheckDelayMs = options.recheckDelayMs;
  meta.lookupBatchSize = options.lookupBatchSize;
  meta.indexParallel = options.indexParallel;
  if (isSliced(options)) {
    const Slice slice = sliceOf(options);
    meta.slice = ReportMeta::SliceMeta{slice.workerCount, slice.workerIndex, slice.totalSegments};
  }
  return meta;
}

}  // namespace

Result<RunOutcome> runCheck(const RunOptions& options, const Environment& environment, Clock& clock,
                            ProgressConsole* console, StopRequest* stop,
                            const Checkpoint* resumeFrom) {
  // Each client's waits between attempts are timers of its own transport's event loop.
  CurlTransport sourceTransport(curlSettings(options.source));
  auto source = makeClient("source", options.source, options, sourceTransport, environment, clock);
  if (!source) {
    return fail(fmt::format("create source dynamodb session failed[{}]", source.error().message));
  }
  CurlTransport targetTransport(curlSettings(options.target));
  auto target = makeClient("target", options.target, options, targetTransport, environment, clock);
  if (!target) {
    return fail(fmt::format("create target dynamodb session failed[{}]", target.error().message));
  }
  const ProgressMode mode = console
                                ? progressMode(options.progress, console->facts().stderrIsTerminal)
                                : ProgressMode::Off;
  if (mode == ProgressMode::Off)
    return checkTables(options, **source, **target, clock, nullptr, stop, resumeFrom);
  // The reporter ends the line however checkTables returns.
  Progress progress(clock);
  ProgressReporter reporter(progress, *console, mode, clock);
  reporter.start();
  return checkTables(options, **source, **target, clock, &progress, stop, resumeFrom);
}

Result<RunOutcome> checkTables(const RunOptions& options, DynamoClient& source,
                               DynamoClient& target, Clock& clock, Progress* progress,
                               StopRequest* stop, const Checkpoint* resumeFrom) {
  Checker checker(options, source, target, clock);
  checker.trackProgress(progress);
  checker.stopOn(stop);
  const TableDescriptions tables = checker.describeTables();
  // Declared before the report, which points to it until its close(), so that it outlives it.
  std::unique_ptr<RepairWriter> repair;
  auto report = resumeFrom
                    ? ReportWriter::resume(options.diffOutputFile, options.diffOutputJson,
                                           {resumeFrom->reportLength, resumeFrom->reportRecords,
                                            resumeFrom->findings, 0})
                    : ReportWriter::open(options.diffOutputFile, options.diffOutputJson,
                                         reportMeta(options, tables));
  if (!report) {
    return fail(fmt::format("checker runs failed[init diff json report failed[{}]]",
                            report.error().message));
  }
  // Created with the report, once the report has made the directory.
  if (!options.repairOutput.empty()) {
    auto opened = resumeFrom ? RepairWriter::resume(options.diffOutputFile, options.repairOutput,
                                                    resumeFrom->repairLength)
                             : RepairWriter::open(options.diffOutputFile, options.repairOutput);
    if (!opened) return fail(fmt::format("checker runs failed[{}]", opened.error().message));
    repair = std::move(*opened);
    (*report)->setFollower(*repair);
  }
  // The ledger points to the report and the keeper to the ledger: declared after them, they go
  // first.
  CheckpointFile checkpointFile(options.diffOutputFile);
  std::optional<PageLedger> ledger;
  std::optional<CheckpointKeeper> keeper;
  if (options.resume) {
    Checkpoint start;
    if (resumeFrom) {
      start = *resumeFrom;
    } else {
      start.settings = checkpointSettings(options);
    }
    if (resumeFrom) {
      logging::info("Resuming from checkpoint[{}]: {} records in the report so far",
                    checkpointFile.path(), resumeFrom->reportRecords);
    }
    ledger.emplace(std::move(start), resumeFrom != nullptr, **report, checkpointFile);
    keeper.emplace(*ledger);
    checker.keepCheckpoint(&*ledger);
  }
  auto checked = checker.check(tables, **report);
  keeper.reset();
  // A failed write cut the report: it is the cause, whatever else the check ran into after it.
  if (auto written = (*report)->writeStatus(); !written) {
    return fail(fmt::format("write report failed[{}]", written.error().message));
  }
  if (!checked) return tl::unexpected(checked.error());
  (*report)->close();
  if (auto written = (*report)->writeStatus(); !written) {
    return fail(fmt::format("write report failed[{}]", written.error().message));
  }
  // A repair file with a gap would mend only part of the peer: as fatal as a report write.
  if (repair) {
    if (auto written = repair->writeStatus(); !written) {
      return fail(fmt::format("write repair file failed[{}]", written.error().message));
    }
  }
  if (ledger) {
    // A run that cannot be resumed as it says must not look as if it could.
    if (auto saved = ledger->saveStatus(); !saved) {
      return fail(fmt::format("write checkpoint failed[{}]", saved.error().message));
    }
    // Through: the next run with resume starts afresh. Stopped: the checkpoint is its way on.
    if (!checker.interrupted()) {
      if (auto removed = checkpointFile.remove(); !removed) {
        return fail(fmt::format("remove checkpoint failed[{}]", removed.error().message));
      }
    }
  }
  if (!tables.undescribable.empty()) {
    return fail(fmt::format("checker runs failed[table {} could not be described]",
                            tables.undescribable.front()));
  }
  return RunOutcome{(*report)->findings()};
}

Result<std::optional<Checkpoint>> checkpointToResume(const RunOptions& options) {
  if (!options.resume) return std::nullopt;
  const CheckpointFile file(options.diffOutputFile);
  auto loaded = file.load();
  if (!loaded || !*loaded) return loaded;
  const std::string mismatch = settingsMismatch((*loaded)->settings, checkpointSettings(options));
  if (!mismatch.empty()) {
    return fail(
        fmt::format("resume failed: checkpoint[{}] was taken with other settings ({}); "
                    "restore them, or move the output directory away to start afresh",
                    file.path(), mismatch));
  }
  return loaded;
}

int completedExitStatus(const RunOptions& options, const RunOutcome& outcome) {
  return options.failOnIssues && outcome.findings > 0 ? 3 : 0;
}

}  // namespace quorlet
