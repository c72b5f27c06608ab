#include "check/engine.h"

#include <fmt/format.h>

#include "check/attribute_filter.h"
#include "check/error_limit.h"
#include "check/item_check.h"
#include "check/recheck.h"
#include "check/records.h"
#include "check/reverse_check.h"
#include "check/sample.h"
#include "check/table_schema.h"
#include "check/table_settings.h"

namespace quorlet {
namespace {

AttributeFilter filterFor(const CheckPlan& plan, const PassPlan& pass) {
  AttributeFilter filter;
  filter.ignored.insert(plan.ignoreAttributes.begin(), plan.ignoreAttributes.end());
  filter.projection = pass.projection;
  return filter;
}

ProgressStage progressStage(const PassPlan& pass) {
  return {pass.kind, pass.roles.baseTable, pass.indexName};
}

}  // namespace

Engine::Engine(const CheckPlan& plan, CheckEnv& env)
    : plan_(plan), env_(env), stop_(env.stop ? *env.stop : ownStop_) {}

const PassPlan* Engine::passOf(PassKind kind, const std::string& index) const {
  for (const PassPlan& pass : plan_.passes) {
    if (pass.kind == kind && pass.indexName == index) return &pass;
  }
  return nullptr;
}

Result<Verdict> Engine::run() {
  Verdict verdict;
  const std::string& sourceTable = plan_.source.name;
  const std::string& targetTable = plan_.target.name;
  const std::string mismatch =
      validateTableSchema(plan_.source.keys, plan_.target.keys, env_.events);
  if (!mismatch.empty()) {
    writeTableSchemaDiff(env_.report, sourceTable, targetTable, mismatch);
    env_.events.tell(events::SchemaMismatch{mismatch});
    compareSettings(verdict);
    return verdict;
  }
  // A resumed run has the settings' findings in its report already.
  if (!env_.ledger || !env_.ledger->resumed()) compareSettings(verdict);
  env_.events.tell(events::DataCheckBegins{sourceTable, targetTable, plan_.roles.base});

  // The outline: what the data check needs of the two tables' descriptions.
  const DescribedTable& base = plan_.roles.base == Side::Source ? plan_.source : plan_.target;
  const DescribedTable& peer = plan_.roles.base == Side::Source ? plan_.target : plan_.source;
  const std::optional<int64_t> baseCount = base.answer ? base.answer->itemCount : std::nullopt;
  const std::optional<int64_t> peerCount = peer.answer ? peer.answer->itemCount : std::nullopt;
  if (baseCount && peerCount && *baseCount != *peerCount) {
    env_.events.tell(events::CountsDiffer{plan_.roles.baseTable, *baseCount, *peerCount});
  }
  sampler_.emplace(plan_.sample, plan_.sampleTotal);
  if (plan_.sample > 0 && plan_.sampleTotal <= 0) {
    env_.events.tell(events::SampleNotApplied{plan_.sample});
  }
  if (!plan_.keyProblem.empty()) {
    const std::string problem =
        fmt::format("parse primary and sort key failed[{}]", plan_.keyProblem);
    DiffRecord record = checkRecord(RecordType::TableOutlineError, plan_.roles);
    record.error = problem;
    env_.report.write(std::move(record));
    return fail(fmt::format("{} check outline failed[{}]", plan_.label, problem));
  }
  std::vector<std::string> indexNames;
  for (const auto& index : plan_.indexes) {
    indexNames.push_back(index.indexName);
    env_.events.tell(events::IndexFound{index.indexName, index.keySchema});
  }
  if (env_.ledger) {
    if (auto agreed = env_.ledger->agreeIndexes(indexNames); !agreed) {
      return fail(fmt::format("{} resume failed[{}]", plan_.label, agreed.error().message));
    }
  }

  env_.events.tell(events::CheckDetails{plan_.scanParallel, plan_.checkParallel});
  if (plan_.sliced) {
    const PassPlan* table = passOf(PassKind::Table);
    env_.events.tell(events::SliceTaken{plan_.workerIndex, plan_.workerCount,
                                        table ? static_cast<int64_t>(table->segments.size()) : 0,
                                        plan_.totalSegments});
  }
  if (plan_.maxErrors > 0) errorLimit_.emplace(plan_.maxErrors, stop_);

  auto counts = runTable();
  if (!counts) return tl::unexpected(counts.error());
  verdict.table = *counts;
  if (!counts->interrupted) {
    if (auto indexes = runIndexes(); !indexes) return tl::unexpected(indexes.error());
    // A resumed run whose reverse pass is through (killed before it removed its checkpoint) has
    // its summary in the report already.
    const PassPlan* reverse = passOf(PassKind::Reverse);
    if (reverse && !passThrough(reverse->number) && !env_.report.failed() && !stop_.requested()) {
      if (auto reversed = runReverse(verdict); !reversed) return tl::unexpected(reversed.error());
    }
    if (stop_.reason() == StopReason::Aborted && errorLimit_ && errorLimit_->reached()) {
      // The summaries already say the run was cut short; the report is whole up to there.
      env_.report.close();
      return fail(errorLimit_->message());
    }
  }
  // The counts are not the verdict when findings were lost; the caller says why.
  if (env_.report.failed()) return fail("write report failed");
  verdict.interrupted = counts->interrupted || stop_.requested();
  if (verdict.interrupted) return verdict;
  env_.events.tell(events::CheckCompleted{*counts});
  if (verdict.reverse) env_.events.tell(events::ReverseCompleted{*verdict.reverse});
  return verdict;
}

// A key schema mismatch ends the data check but not this comparison: the settings are a question
// of their own, and their differences help to tell how the tables came apart.
void Engine::compareSettings(Verdict& verdict) {
  if (!plan_.checkTableSettings) return;
  if (!plan_.source.answer || !plan_.target.answer) {
    env_.events.tell(events::SettingsSkipped{plan_.source.answer ? Side::Target : Side::Source});
    return;
  }
  verdict.settingsFindings = checkTableSettings(
      {env_.source, plan_.source.name, *plan_.source.answer},
      {env_.target, plan_.target.name, *plan_.target.answer}, env_.report, env_.events);
}

Result<TableSummary> Engine::runTable() {
  env_.events.tell(events::TablePassBegins{plan_.scanParallel, plan_.checkParallel});
  const PassPlan* pass = passOf(PassKind::Table);
  if (!pass) return fail(plan_.label + " the plan holds no pass of the table");
  if (passThrough(pass->number)) {
    if (!env_.ledger->finishedTableCounts()) return fail("checkpoint holds no table counts");
    env_.events.tell(events::TablePassResumedPast{});
    return *env_.ledger->finishedTableCounts();
  }
  PeerComparison comparison(pass->roles, env_.report, env_.events, FindingKinds::forTable(),
                            filterFor(plan_, *pass));
  if (env_.progress) env_.progress->beginStage(progressStage(*pass), pass->expectedItems);
  auto counts = runPass(*pass, comparison);
  if (!counts) return counts;
  if (env_.progress) env_.progress->endStage();
  DiffRecord summary = checkRecord(RecordType::TableSummary, plan_.roles);
  summary.summary = *counts;
  writeSummary(std::move(summary), *counts);
  return counts;
}

Status Engine::runIndexes() {
  if (plan_.indexes.empty()) {
    env_.events.tell(events::NoIndexes{});
    return {};
  }
  for (const auto& index : plan_.indexes) {
    // A failed write ends the run; a stop leaves the rest unchecked.
    if (env_.report.failed() || stop_.requested()) break;
    const PassPlan* pass = passOf(PassKind::Index, index.indexName);
    if (!pass) return fail(plan_.label + " the plan holds no pass of index " + index.indexName);
    if (passThrough(pass->number)) continue;
    env_.events.tell(events::IndexPassBegins{index.indexName});
    PeerComparison comparison(pass->roles, env_.report, env_.events,
                              FindingKinds::forIndex(index.indexName), filterFor(plan_, *pass));
    if (env_.progress) env_.progress->beginStage(progressStage(*pass), pass->expectedItems);
    auto counts = runPass(*pass, comparison);
    if (!counts) return tl::unexpected(counts.error());
    if (env_.progress) env_.progress->endStage();
    DiffRecord summary = checkRecord(RecordType::IndexSummary, plan_.roles, index.indexName);
    summary.summary = *counts;
    writeSummary(std::move(summary), *counts);
    if (counts->interrupted) return {};
    env_.events.tell(events::IndexPassEnds{index.indexName});
  }
  return {};
}

Status Engine::runReverse(Verdict& verdict) {
  const PassPlan& pass = *passOf(PassKind::Reverse);
  env_.events.tell(events::ReversePassBegins{plan_.roles.peerTable, plan_.roles.baseTable});
  BaseLookup lookup(plan_.roles, env_.report, env_.events);
  if (env_.progress) env_.progress->beginStage(progressStage(pass), pass.expectedItems);
  auto counts = runPass(pass, lookup);
  if (!counts) return tl::unexpected(counts.error());
  if (env_.progress) env_.progress->endStage();
  DiffRecord summary = checkRecord(RecordType::ReverseSummary, plan_.roles);
  summary.summary = *counts;
  writeSummary(std::move(summary), *counts);
  verdict.reverse = *counts;
  return {};
}

// The pass's judge settles each item at once; with recheck_delay_ms, a recheck stands in between
// and the findings that it confirms are counted in once it has finished. With max_errors, every
// failed lookup is counted against the run's limit. The counts are marked with the reason of a
// stop that cut the pass short.
Result<TableSummary> Engine::runPass(const PassPlan& pass, Judge& judge) {
  DynamoClient& base = plan_.roles.base == Side::Source ? env_.source : env_.target;
  DynamoClient& peer = plan_.roles.base == Side::Source ? env_.target : env_.source;
  DynamoClient& scanned = pass.kind == PassKind::Reverse ? peer : base;
  DynamoClient& lookedUp = pass.kind == PassKind::Reverse ? base : peer;
  std::optional<Recheck> recheck;
  if (plan_.recheckDelayMs > 0) {
    recheck.emplace(judge,
                    RecheckSides{scanned, pass.roles.baseTable, lookedUp, pass.roles.peerTable,
                                 pass.lookupProjection},
                    env_.clock, std::chrono::milliseconds(plan_.recheckDelayMs),
                    plan_.recheckBytes);
    if (const Status& started = recheck->started(); !started) {
      return fail(plan_.label + " " + started.error().message);
    }
  }
  ItemCheck& settled = recheck ? static_cast<ItemCheck&>(*recheck) : judge;
  std::optional<ErrorCountingCheck> counting;
  if (errorLimit_) counting.emplace(settled, *errorLimit_);
  ItemCheck& check = counting ? static_cast<ItemCheck&>(*counting) : settled;

  PipelineContext context{
      scanned,     lookedUp,    check,       *sampler_,          plan_.keys,
      env_.clock,  env_.events, plan_.label, env_.limitObserver, env_.budgetObserver,
      &env_.report};
  context.progress = env_.progress;
  context.stop = &stop_;
  context.ledger = env_.ledger;
  auto counts = runPipeline(pass, context);
  // The run ends here: its last checkpoint is of what it committed, before anything the report
  // takes on the way out.
  if (env_.ledger && (!counts || counts->interrupted)) env_.ledger->freeze();
  if (!counts) {
    if (recheck) recheck->abandon();
    return counts;
  }
  if (recheck) {
    const TableSummary rechecked = recheck->finish();
    counts->diff += rechecked.diff;
    counts->missing += rechecked.missing;
    counts->error += rechecked.error;
    counts->settled = rechecked.settled;
  }
  // The pipeline says whether a stop cut it short; the request says why.
  if (counts->interrupted) {
    counts->interrupted = stop_.reason() == StopReason::Interrupted;
    counts->aborted = stop_.reason() == StopReason::Aborted;
  }
  return counts;
}

// Through the ledger when the pass went through, so that the checkpoint moves on to the next pass
// with it.
void Engine::writeSummary(DiffRecord summary, const TableSummary& counts) {
  if (env_.ledger && !counts.interrupted && !counts.aborted) {
    env_.ledger->finishPass(std::move(summary));
  } else {
    env_.report.write(std::move(summary));
  }
}

}  // namespace quorlet
