#pragma once

// What every stage of one pipeline shares (check/pipeline.h): whether it has stopped, its first
// fatal error, the stop request it watches, and the telling of its events, which the stages do
// only while it runs normally: once it has failed or been stopped, the error is their last word.
//
// Thread-safe: the threads of every stage use it at once. It owns nothing but its state; the
// pipeline that owns it hands it the closing of its queues, budgets and join (`halt`).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "check/check_failure.h"
#include "check/events.h"
#include "check/pipeline.h"
#include "check/plan.h"
#include "common/error.h"
#include "common/thread_annotations.h"
#include "flow/rate_limiter.h"
#include "flow/thread_start.h"

namespace quorlet {

class PipelineControl {
 public:
  // `halt` closes every queue, budget and join of the pipeline; it is called on whichever thread
  // stops the pipeline, once. The references must outlive the control.
  PipelineControl(const PassPlan& pass, const PipelineContext& context, std::function<void()> halt)
      : pass_(pass), context_(context), halt_(std::move(halt)) {}

  PipelineControl(const PipelineControl&) = delete;
  PipelineControl& operator=(const PipelineControl&) = delete;

  // How many segments the pass has in all, for the workers' events; before any worker starts.
  void setTotalSegments(int64_t total) { totalSegments_ = total; }

  using StopWatch = std::optional<std::stop_callback<std::function<void()>>>;
  // Halts the pipeline on the context's stop request for as long as `watch` lives: at once when
  // it was asked for already. Called before any stage starts, so that a later one finds every
  // stage to halt.
  void watchStop(StopWatch& watch);

  // Keeps the first fatal error and stops every stage.
  void fail(FailedPart what, Error cause);
  // Stops every stage if a write to the report has failed (the report's own ERROR line has said
  // why), and says so.
  bool reportFailed();

  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Set once the pipeline has stopped, for the stages that watch a flag.
  const std::atomic<bool>& stoppedFlag() const { return stopped_; }
  // Whether a stop request halted it (the counts are then marked interrupted).
  bool halted() const { return halted_.load(std::memory_order_acquire); }
  // The first fatal error; read once every thread has been joined.
  std::optional<CheckFailure> failure() const;

  void tellStage(bool begins, events::Stage stage) const;
  void tellWorker(bool begins, events::Stage stage, int64_t worker) const;
  void tellQueueClosed(events::Stage stage) const;
  // A rate limiter for a worker of `stage`, told to the context's limit observer.
  RateLimiter limiter(events::Stage stage, int64_t limit) const;

  // Starts `count` workers running `work(i)`, named `role`; false, after failing the pipeline,
  // when one of them cannot be started (those started by then stop with the rest, and are joined
  // as always).
  template <typename Work>
  bool startWorkers(std::vector<std::thread>& workers, int64_t count, std::string_view role,
                    Work work) {
    for (int64_t i = 0; i < count; ++i) {
      auto started = startThread(role, [work, i] { work(i); });
      if (!started) {
        fail(failure::ThreadNotStarted{std::string(role)}, started.error());
        return false;
      }
      workers.push_back(std::move(*started));
    }
    return true;
  }

 private:
  void halt();

  const PassPlan& pass_;
  const PipelineContext& context_;
  const std::function<void()> halt_;
  int64_t totalSegments_ = 1;  // set before any worker starts, read-only afterwards

  mutable Mutex failureMutex_;
  std::optional<CheckFailure> failure_ QUORLET_GUARDED_BY(failureMutex_);
  std::atomic<bool> stopped_{false};  // set once failure_ is, or on a stop request
  std::atomic<bool> halted_{false};   // set on a stop request
};

// Counts a stage's workers down: the last one to end tells the stage's end and closes its output
// (`close`). Thread-safe.
class StageEnd {
 public:
  StageEnd(PipelineControl& control, events::Stage stage, std::function<void()> close)
      : control_(control), stage_(stage), close_(std::move(close)) {}

  // Before the stage's first worker starts.
  void expect(int64_t workers) { left_.store(workers); }
  void workerEnded();

 private:
  PipelineControl& control_;
  const events::Stage stage_;
  const std::function<void()> close_;
  std::atomic<int64_t> left_{0};
};

// a * b, or the largest int64_t when that is more.
int64_t saturatingProduct(int64_t a, int64_t b);

// The pass's counts as its caller takes them: with a checkpoint, what its committed pages came
// to, so that its summary matches the findings in the report even when a stop left pages open;
// marked interrupted when a stop request halted the pipeline.
void closeCounts(PassCounts& counts, const PipelineContext& context, bool halted);

// Tells the context's budget observer, if any, of a budget's limit and peak.
void tellBudget(const PipelineContext& context, std::string_view budget, std::size_t limit,
                std::size_t peak);

}  // namespace quorlet
