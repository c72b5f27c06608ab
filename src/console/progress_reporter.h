#pragma once

// The progress thread of a run: it looks at the run's Progress a few times a second and has the
// console draw it, and at the end draws the final state and ends the line. The run owns it,
// starts it once the check is about to begin and stops it (or lets it go out of scope) on every
// way out, an error included, so that the terminal is never left with an unfinished line.
//
// Live mode redraws every kRedrawInterval (only when the text changed). Plain mode writes one
// line every kPlainInterval, the first one kPlainInterval after the reporter was made, and the
// final state once at the end, so even a short run leaves one line.

#include <chrono>
#include <condition_variable>
#include <thread>

#include "check/progress.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/thread_annotations.h"
#include "console/progress_console.h"

namespace quorlet {

class ProgressReporter {
 public:
  static constexpr std::chrono::milliseconds kRedrawInterval{250};
  static constexpr std::chrono::seconds kPlainInterval{30};

  // `mode` is Live or Plain. Every reference must outlive the reporter; `clock` times the plain
  // lines (the waits between looks are the system's).
  ProgressReporter(const Progress& progress, ProgressConsole& console, ProgressMode mode,
                   const Clock& clock);
  ~ProgressReporter();

  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // Starts the console in the reporter's mode and the thread; the error of a thread that could
  // not be started (stop() still ends the line). Call at most once.
  Status start();
  // Joins the thread, draws the final state and ends the line. Later calls do nothing.
  void stop();

  // One look at the progress, as the thread takes it; tests call it on their own clock.
  void tick();

 private:
  void loop();

  const Progress& progress_;
  ProgressConsole& console_;
  const ProgressMode mode_;
  const Clock& clock_;
  Clock::TimePoint lastPlain_;  // used by whichever thread ticks (one at a time)

  Mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ QUORLET_GUARDED_BY(mutex_) = false;
  bool stopped_ QUORLET_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace quorlet
