/*
 * Runs the thread that draws a run's progress. The loop waits on a condition variable, and each
 * timeout makes one tick, which takes a snapshot and passes its text to the console; stop wakes
 * the loop, joins it and draws the final state.
 */
#include "console/progress_reporter.h"

#include "console/progress_text.h"
#include "flow/thread_start.h"

namespace quorlet {

ProgressReporter::ProgressReporter(const Progress& progress, ProgressConsole& console,
                                   ProgressMode mode, const Clock& clock)
    : progress_(progress), console_(console), mode_(mode), clock_(clock), lastPlain_(clock.now()) {}

ProgressReporter::~ProgressReporter() {
  stop();
}

Status ProgressReporter::start() {
  console_.start(mode_);
  auto thread = startThread("progress", [this] { loop(); });
  if (!thread) return tl::unexpected(thread.error());
  thread_ = std::move(*thread);
  return {};
}

void ProgressReporter::stop() {
  {
    MutexLock lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Comes after the join, so no tick can draw once the line has been ended.
  console_.finish(progressText(progress_.snapshot()));
}

void ProgressReporter::tick() {
  const std::string text = progressText(progress_.snapshot());
  if (mode_ == ProgressMode::Plain) {
    const Clock::TimePoint now = clock_.now();
    // Looks come every 250 ms, but a plain line is due only 30 s after the last: at 29.75 s this
    // returns, at 30 s it writes.
    if (now - lastPlain_ < kPlainInterval) return;
    lastPlain_ = now;
  }
  console_.show(text);
}

void ProgressReporter::loop() {
  MutexLock lock(mutex_);
  while (!lock.waitFor(wake_, kRedrawInterval,
                       [this]() QUORLET_REQUIRES(mutex_) { return stopping_; })) {
    // Released while drawing, so stop can set its flags without waiting for the tick; the next
    // wait tests stopping_ before it sleeps, so that request is not missed.
    lock.unlock();
    tick();
    lock.lock();
  }
}

}  // namespace quorlet
