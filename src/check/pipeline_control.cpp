/*
 * Carries the state by which a pipeline's stages stop together, and the end-of-run helpers. A
 * fatal error and a stop request both end in halt(), which raises the stopped flag and calls the
 * owner's closing function; only the error leaves a failure behind. The telling functions check
 * that flag first and fall silent once it is up.
 */
#include "check/pipeline_control.h"

#include <limits>

namespace quorlet {

using events::Stage;

void PipelineControl::watchStop(StopWatch& watch) {
  if (!context_.stop) return;
  watch.emplace(context_.stop->token(), std::function<void()>([this] {
                  // Set before halt() so that a thread that sees the pipeline stopped by this
                  // request also sees it halted.
                  halted_.store(true, std::memory_order_release);
                  halt();
                }));
}

void PipelineControl::fail(FailedPart what, Error cause) {
  {
    MutexLock lock(failureMutex_);
    if (failure_) return;
    failure_ = CheckFailure{std::move(what), std::move(cause)};
  }
  // Called with the mutex released, so that closing code may itself ask for failure() without
  // deadlock.
  halt();
}

bool PipelineControl::reportFailed() {
  if (!context_.report || !context_.report->failed()) return false;
  fail(failure::ReportUnwritable{true}, Error{"", ErrorCode::Io});
  return true;
}

std::optional<CheckFailure> PipelineControl::failure() const {
  MutexLock lock(failureMutex_);
  return failure_;
}

void PipelineControl::halt() {
  // The flag goes up first: a worker woken by a closing queue already finds stopped() true.
  stopped_.store(true, std::memory_order_release);
  halt_();
}

void PipelineControl::tellStage(bool begins, Stage stage) const {
  if (stopped()) return;
  if (begins) {
    context_.events.tell(events::StageBegins{pass_.kind, stage, pass_.indexName});
  } else {
    context_.events.tell(events::StageEnds{pass_.kind, stage, pass_.indexName});
  }
}

void PipelineControl::tellWorker(bool begins, Stage stage, int64_t worker) const {
  if (stopped() || !context_.events.detailed()) return;
  if (begins) {
    context_.events.tell(events::WorkerBegins{pass_.kind, stage, worker, totalSegments_});
  } else {
    context_.events.tell(events::WorkerEnds{pass_.kind, stage, worker, totalSegments_});
  }
}

void PipelineControl::tellQueueClosed(Stage stage) const {
  if (!stopped()) context_.events.tell(events::QueueClosed{pass_.kind, stage});
}

RateLimiter PipelineControl::limiter(Stage stage, int64_t limit) const {
  if (context_.limitObserver && *context_.limitObserver) {
    (*context_.limitObserver)(pass_.kind, stage, limit);
  }
  return RateLimiter(limit, context_.clock);
}

void StageEnd::workerEnded() {
  // fetch_sub returns the count before the subtraction: three workers get 3, 2 and 1, and the one
  // that gets 1 goes on.
  if (left_.fetch_sub(1) != 1) return;
  control_.tellStage(false, stage_);
  close_();
  control_.tellQueueClosed(stage_);
}

int64_t saturatingProduct(int64_t a, int64_t b) {
  // Dividing avoids the overflow it tests for: with a = 10, any b above 922337203685477580 gives
  // the maximum.
  if (a > 0 && b > std::numeric_limits<int64_t>::max() / a) {
    return std::numeric_limits<int64_t>::max();
  }
  return a * b;
}

void closeCounts(PassCounts& counts, const PipelineContext& context, bool halted) {
  if (context.ledger) {
    counts.base = context.ledger->committedCounts();
    if (counts.peer) counts.peer = context.ledger->committedPeerCounts();
  }
  // Marked last, because the ledger's counts overwrite the whole summary.
  counts.base.interrupted = halted;
  if (counts.peer) counts.peer->interrupted = halted;
}

void tellBudget(const PipelineContext& context, std::string_view budget, std::size_t limit,
                std::size_t peak) {
  if (context.budgetObserver && *context.budgetObserver) {
    (*context.budgetObserver)(budget, limit, peak);
  }
}

}  // namespace quorlet
