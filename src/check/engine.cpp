#include "check/engine.h"

#include <fmt/format.h>

#include <chrono>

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

CheckResult<Verdict> Engine::run() {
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
  if (auto outlined = outline(); !outlined) return tl::unexpected(outlined.error());
  return checkData(verdict);
}

// What the data check needs before its first pass: the outline of the two tables' descriptions,
// the indexes (agreed with a resumed checkpoint's), the sample and the limits.
CheckStatus Engine::outline() {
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
    return checkFailed(failure::OutlineUnusable{}, Error{problem, ErrorCode::InvalidInput});
  }
  std::vector<std::string> indexNames;
  for (const auto& index : plan_.indexes()) {
    indexNames.push_back(index.indexName);
    env_.events.tell(events::IndexFound{index.indexName, index.keySchema});
  }
  if (env_.ledger) {
    if (auto agreed = env_.ledger->agreeIndexes(indexNames); !agreed) {
      return checkFailed(failure::ResumeRefused{}, agreed.error());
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
  if (env_.ledger) readUnits_ = env_.ledger->resumedPassedReadUnits().value_or(ReadUnits{});
  return {};
}

// The passes, one after the other, until one is cut short.
CheckResult<Verdict> Engine::checkData(Verdict& verdict) {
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
      const ErrorLimit::Tally tally = errorLimit_->tally();
      return checkFailed(failure::ErrorLimitReached{tally.errors, tally.lastError},
                         Error{tally.lastError, ErrorCode::Cancelled});
    }
  }
  // The counts are not the verdict when findings were lost; the caller says why.
  if (env_.report.failed()) {
    return checkFailed(failure::ReportUnwritable{false}, Error{"", ErrorCode::Io});
  }
  verdict.interrupted = counts->interrupted || stop_.requested();
  if (verdict.interrupted) return verdict;
  env_.events.tell(events::CheckCompleted{*counts});
  if (verdict.reverse) env_.events.tell(events::ReverseCompleted{*verdict.reverse});
  if (plan_.countReadUnits) env_.events.tell(events::ReadUnitsConsumed{readUnits_});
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

CheckResult<TableSummary> Engine::runTable() {
  const PassPlan* pass = passOf(PassKind::Table);
  if (!pass) return planIncomplete(PassKind::Table);
  env_.events.tell(
      events::TablePassBegins{plan_.scanParallel, plan_.checkParallel, pass->peerScanned});
  if (passThrough(pass->number)) {
    if (!env_.ledger->finishedTableCounts()) {
      return checkFailed(failure::CheckpointIncomplete{}, Error{"", ErrorCode::InvalidInput});
    }
    env_.events.tell(events::TablePassResumedPast{});
    tablePeerCounts_ = env_.ledger->finishedReverseCounts();
    return *env_.ledger->finishedTableCounts();
  }
  PeerComparison comparison(pass->roles, env_.report, env_.events, FindingKinds::forTable(),
                            filterFor(plan_, *pass));
  // With the peer scanned, the reverse check's lookups are this pass's too.
  std::optional<BaseLookup> peerLookup;
  if (pass->peerScanned && pass->lookUpPeerLeftovers) {
    peerLookup.emplace(plan_.roles, env_.report, env_.events);
  }
  if (env_.progress) env_.progress->beginStage(progressStage(*pass), pass->expectedItems);
  auto ran = runPass(*pass, comparison, peerLookup ? &*peerLookup : nullptr);
  if (!ran) return tl::unexpected(ran.error());
  if (env_.progress) env_.progress->endStage();
  writeSummary(RecordType::TableSummary, "", *ran);
  tablePeerCounts_ = ran->peerCounts;
  // A pass cut short (by a signal or by max_errors) leaves no reverse pass to write the summary of
  // the peer's items it settled: it is written here, marked like the table's.
  if (ran->peerCounts && (ran->counts.interrupted || ran->counts.aborted)) {
    writeSummary(RecordType::ReverseSummary, "", {*ran->peerCounts, std::nullopt, std::nullopt});
  }
  return ran->counts;
}

CheckStatus Engine::runIndexes() {
  if (plan_.indexes().empty()) {
    env_.events.tell(events::NoIndexes{});
    return {};
  }
  for (const auto& index : plan_.indexes()) {
    // A failed write ends the run; a stop leaves the rest unchecked.
    if (env_.report.failed() || stop_.requested()) break;
    const PassPlan* pass = passOf(PassKind::Index, index.indexName);
    if (!pass) return planIncomplete(PassKind::Index, index.indexName);
    if (passThrough(pass->number)) continue;
    env_.events.tell(events::IndexPassBegins{index.indexName});
    if (!pass->lookupReason.empty()) {
      env_.events.tell(events::IndexLookedUp{index.indexName, pass->lookupReason});
    }
    PeerComparison comparison(pass->roles, env_.report, env_.events,
                              FindingKinds::forIndex(index.indexName), filterFor(plan_, *pass));
    if (env_.progress) env_.progress->beginStage(progressStage(*pass), pass->expectedItems);
    auto ran = runPass(*pass, comparison);
    if (!ran) return tl::unexpected(ran.error());
    if (env_.progress) env_.progress->endStage();
    writeSummary(RecordType::IndexSummary, index.indexName, *ran);
    if (ran->counts.interrupted) return {};
    env_.events.tell(events::IndexPassEnds{index.indexName});
  }
  return {};
}

CheckStatus Engine::runReverse(Verdict& verdict) {
  const PassPlan& pass = *passOf(PassKind::Reverse);
  if (pass.readWithTable) {
    if (!tablePeerCounts_) return planIncomplete(PassKind::Reverse);
    PassResult result{*tablePeerCounts_, std::nullopt, std::nullopt};
    // Its reads were the table pass's, and counted there.
    if (plan_.countReadUnits) result.readUnits = ReadUnits{};
    writeSummary(RecordType::ReverseSummary, "", result);
    verdict.reverse = *tablePeerCounts_;
    return {};
  }
  env_.events.tell(events::ReversePassBegins{plan_.roles.peerTable, plan_.roles.baseTable});
  BaseLookup lookup(plan_.roles, env_.report, env_.events);
  if (env_.progress) env_.progress->beginStage(progressStage(pass), pass.expectedItems);
  auto ran = runPass(pass, lookup);
  if (!ran) return tl::unexpected(ran.error());
  if (env_.progress) env_.progress->endStage();
  writeSummary(RecordType::ReverseSummary, "", *ran);
  verdict.reverse = ran->counts;
  return {};
}

// The pass's judge settles each item at once; with recheck_delay_ms, a recheck stands in between
// and the findings that it confirms are counted in once it has finished. With max_errors, every
// failed lookup is counted against the run's limit. The counts are marked with the reason of a
// stop that cut the pass short.
CheckResult<Engine::PassResult> Engine::runPass(const PassPlan& pass, Judge& judge,
                                                Judge* peerJudge) {
  const PassClients clients = clientsOf(pass);
  // A resumed pass goes on from what it had consumed before.
  std::optional<ReadUnitMeter> meter;
  if (plan_.countReadUnits) {
    const bool resumedPass = env_.ledger && pass.number == env_.ledger->startPass();
    meter.emplace(resumedPass ? env_.ledger->resumedPassReadUnits().value_or(ReadUnits{})
                              : ReadUnits{});
  }
  ReadUnitMeter* const meterUsed = meter ? &*meter : nullptr;
  PassChecks checks;
  if (auto prepared = prepareChecks(pass, clients, judge, peerJudge, meterUsed, checks);
      !prepared) {
    return tl::unexpected(prepared.error());
  }
  // An index's pairs settle at once only when identical; see PipelineContext.
  const AttributeFilter pairFilter = filterFor(plan_, pass);
  const PipelineContext context{
      .scanned = clients.scanned,
      .lookedUp = clients.lookedUp,
      .itemCheck = *checks.check,
      .sampler = *sampler_,
      .keys = plan_.keys,
      .clock = env_.clock,
      .events = env_.events,
      .limitObserver = env_.limitObserver,
      .budgetObserver = env_.budgetObserver,
      .report = &env_.report,
      .progress = env_.progress,
      .stop = &stop_,
      .ledger = env_.ledger,
      .meter = meterUsed,
      .peerCheck = checks.peerCheck,
      .pairFilter = pass.peerScanned && pass.kind == PassKind::Index ? &pairFilter : nullptr,
      .indexKeys = pass.peerScanned ? indexKeysOf(pass) : std::vector<std::string>{},
  };
  if (env_.ledger && meter) env_.ledger->countReadUnits(&*meter);
  auto counts = runPipeline(pass, context);
  // The run ends here: its last checkpoint is of what it committed, before anything the report
  // takes on the way out.
  if (env_.ledger && (!counts || counts->base.interrupted)) env_.ledger->freeze();
  if (env_.ledger && meter) env_.ledger->passConsumed(meter->total());
  if (!counts) {
    if (checks.recheck) checks.recheck->abandon();
    if (checks.peerRecheck) checks.peerRecheck->abandon();
    return tl::unexpected(counts.error());
  }
  finishCounts(counts->base, checks.recheck);
  if (counts->peer) finishCounts(*counts->peer, checks.peerRecheck);
  if (pass.peerScanned) tellAlignment(pass, *counts);
  PassResult result{counts->base, std::nullopt, counts->peer};
  if (meter) result.readUnits = meter->total();
  return result;
}

std::vector<std::string> Engine::indexKeysOf(const PassPlan& pass) const {
  std::vector<std::string> names;
  if (pass.kind != PassKind::Index) return names;
  for (const auto& index : plan_.indexes()) {
    if (index.indexName != pass.indexName) continue;
    for (const auto& key : index.keySchema) names.push_back(key.attributeName);
  }
  return names;
}

Engine::PassClients Engine::clientsOf(const PassPlan& pass) const {
  DynamoClient& base = plan_.roles.base == Side::Source ? env_.source : env_.target;
  DynamoClient& peer = plan_.roles.base == Side::Source ? env_.target : env_.source;
  if (pass.kind == PassKind::Reverse) return {peer, base, base, peer};
  return {base, peer, base, peer};
}

CheckStatus Engine::prepareChecks(const PassPlan& pass, const PassClients& clients, Judge& judge,
                                  Judge* peerJudge, ReadUnitMeter* meter, PassChecks& checks) {
  if (plan_.recheckDelayMs > 0) {
    const auto delay = std::chrono::milliseconds(plan_.recheckDelayMs);
    checks.recheck.emplace(
        judge,
        RecheckSides{clients.scanned, pass.roles.baseTable, clients.lookedUp, pass.roles.peerTable,
                     pass.lookupProjection, meter, pass.roles.base},
        env_.clock, delay, plan_.recheckBytes);
    if (const Status& started = checks.recheck->started(); !started) {
      return checkFailed(failure::ThreadNotStarted{"recheck"}, started.error());
    }
    // The peer's items are read again as the reverse pass reads them: the peer's by key, the
    // base's for their key alone.
    if (peerJudge) {
      checks.peerRecheck.emplace(
          *peerJudge,
          RecheckSides{clients.peer, pass.roles.peerTable, clients.base, pass.roles.baseTable,
                       pass.peerLeftoverProjection, meter, reversed(pass.roles).base},
          env_.clock, delay, plan_.recheckBytes);
      if (const Status& started = checks.peerRecheck->started(); !started) {
        return checkFailed(failure::ThreadNotStarted{"recheck"}, started.error());
      }
    }
  }
  ItemCheck& settled = checks.recheck ? static_cast<ItemCheck&>(*checks.recheck) : judge;
  checks.check = errorLimit_ ? &checks.counting.emplace(settled, *errorLimit_) : &settled;
  if (peerJudge) {
    checks.peerCheck =
        checks.peerRecheck ? static_cast<ItemCheck*>(&*checks.peerRecheck) : peerJudge;
    if (errorLimit_) {
      checks.peerCheck = &checks.peerCounting.emplace(*checks.peerCheck, *errorLimit_);
    }
  }
  return {};
}

void Engine::finishCounts(TableSummary& summary, std::optional<Recheck>& rechecked) const {
  if (rechecked) {
    const TableSummary confirmed = rechecked->finish();
    summary.diff += confirmed.diff;
    summary.missing += confirmed.missing;
    summary.error += confirmed.error;
    summary.settled = confirmed.settled;
  }
  // The pipeline says whether a stop cut it short; the request says why.
  if (summary.interrupted) {
    summary.interrupted = stop_.reason() == StopReason::Interrupted;
    summary.aborted = stop_.reason() == StopReason::Aborted;
  }
}

tl::unexpected<CheckFailure> Engine::planIncomplete(PassKind pass, const std::string& index) const {
  return checkFailed(failure::PlanIncomplete{pass, index}, Error{"", ErrorCode::InvalidInput});
}

// A pass that scanned the peer says when its scans did not line up: more than one item in a
// hundred that both tables hold had to be paired by a lookup.
void Engine::tellAlignment(const PassPlan& pass, const PassCounts& counts) {
  int64_t items = counts.base.compared;
  if (counts.peer) items += counts.peer->compared;
  if (items == 0 || counts.unpairedFound * 100 <= items) return;
  env_.events.tell(events::ScansNotLinedUp{pass.kind, pass.indexName, counts.unpairedFound, items,
                                           counts.leftoverUnits});
}

// Through the ledger when the pass went through, so that the checkpoint moves on to the next pass
// with it.
void Engine::writeSummary(RecordType type, const std::string& index, const PassResult& result) {
  const TableSummary& counts = result.counts;
  DiffRecord summary = checkRecord(type, plan_.roles, index);
  summary.summary = counts;
  summary.readUnits = result.readUnits;
  if (result.readUnits) readUnits_ += *result.readUnits;
  if (env_.ledger && !counts.interrupted && !counts.aborted) {
    env_.ledger->finishPass(std::move(summary));
  } else {
    env_.report.write(std::move(summary));
  }
}

}  // namespace quorlet
