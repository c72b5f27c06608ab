#include "check/lookup_pipeline.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "check/pass_lookups.h"
#include "check/settle_checks.h"

namespace quorlet {

using events::Stage;

LookupPipeline::LookupPipeline(const PassPlan& pass, const PipelineContext& context)
    : pass_(pass),
      context_(context),
      segments_(PassSegments::of(pass, context.ledger)),
      pages_(pass.pageBytes),
      items_(pass.itemBytes),
      control_(pass, context, [this] { closeAll(); }),
      scansEnd_(control_, Stage::Scan, [this] { pages_.closeQueue(); }),
      decodesEnd_(control_, Stage::Decode, [this] { items_.closeQueue(); }),
      pacing_(context.ledger, control_),
      decoded_(items_),
      scanner_({.pass = pass,
                .context = context,
                .control = control_,
                .pages = pages_,
                .pacing = pacing_,
                .totalSegments = segments_.totalSegments}),
      decoder_({.context = context,
                .control = control_,
                .pages = pages_,
                .out = decoded_,
                .end = decodesEnd_}) {
  control_.setTotalSegments(segments_.totalSegments);
}

bool LookupPipeline::LedgerPacing::waitForRoom(int64_t segment, JoinSide) {
  if (ledger_) ledger_->waitForRoom(segment, [this] { return control_.stopped(); });
  return true;
}

void LookupPipeline::closeAll() {
  pages_.close();
  items_.close();
}

CheckResult<PassCounts> LookupPipeline::run() {
  const auto scanners =
      std::min<int64_t>(pass_.scanParallel, static_cast<int64_t>(segments_.size()));
  nextSegment_ = static_cast<std::size_t>(scanners);
  scansEnd_.expect(scanners);
  decodesEnd_.expect(pass_.decoders);
  // A resumed pass may have nothing left to scan: the decoders find the page queue closed.
  if (scanners == 0) pages_.closeQueue();
  PipelineControl::StopWatch watch;
  control_.watchStop(watch);
  // Consumers first, so that each stage is waiting when the one before it starts to deliver.
  control_.tellStage(true, Stage::Lookup);
  for (int64_t i = 0; i < pass_.checkParallel; ++i) control_.tellWorker(true, Stage::Lookup, i);
  RateLimiter limiter =
      control_.limiter(Stage::Lookup, saturatingProduct(pass_.checkParallel, pass_.lookupRate));
  std::optional<CountingCheck> counting;
  if (context_.progress) counting.emplace(context_.itemCheck, *context_.progress);
  ItemCheck& check = counting ? static_cast<ItemCheck&>(*counting) : context_.itemCheck;
  std::vector<std::thread> workers;
  startWorkers(workers, scanners);

  auto looked = runLookups(pass_, context_,
                           {.client = context_.lookedUp,
                            .table = pass_.roles.peerTable,
                            .check = check,
                            .projection = pass_.lookupProjection,
                            .side = reversed(pass_.roles).base,
                            .limiter = limiter,
                            .meter = context_.meter},
                           items_, control_.stoppedFlag());
  if (!looked) control_.fail(failure::ThreadNotStarted{"settling"}, looked.error());
  for (int64_t i = 0; i < pass_.checkParallel; ++i) control_.tellWorker(false, Stage::Lookup, i);
  control_.tellStage(false, Stage::Lookup);
  for (auto& worker : workers) worker.join();
  watch.reset();

  PassCounts result{looked ? *looked : TableSummary{}, std::nullopt, std::nullopt};
  closeCounts(result, context_, control_.halted());
  tellBudgets();
  if (auto failure = control_.failure()) return tl::unexpected(std::move(*failure));
  return result;
}

void LookupPipeline::startWorkers(std::vector<std::thread>& workers, int64_t scanners) {
  control_.tellStage(true, Stage::Decode);
  const bool decoding = control_.startWorkers(workers, pass_.decoders, "decoder",
                                              [this](int64_t i) { decoder_.run(i); });
  control_.tellStage(true, Stage::Scan);
  if (decoding) {
    control_.startWorkers(workers, scanners, "scanner", [this](int64_t i) { scan(i); });
  }
}

void LookupPipeline::scan(int64_t worker) {
  RateLimiter limiter = control_.limiter(Stage::Scan, pass_.scanRate);
  auto next = static_cast<std::size_t>(worker);
  while (next < segments_.size() && !control_.stopped()) {
    scanner_.scan(segments_.segments[next], JoinSide::Base, std::move(segments_.startKeys[next]),
                  limiter);
    next = nextSegment_.fetch_add(1);
  }
  scansEnd_.workerEnded();
}

void LookupPipeline::tellBudgets() const {
  tellBudget(context_, "pages", pages_.budget().limit(), pages_.budget().peak());
  tellBudget(context_, "items", items_.budget().limit(), items_.budget().peak());
}

}  // namespace quorlet
