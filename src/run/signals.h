#pragma once

// SIGINT and SIGTERM turned into a stop request, without a signal handler: the signals are
// blocked in every thread (blockStopSignals, called before any thread starts, so that all inherit
// the mask) and one thread of the watcher's own reads them from a signalfd. The first signal asks
// the run to stop (StopReason::Interrupted); a second ends the process at once with 128 + its
// number.

#include <atomic>
#include <thread>

#include "common/error.h"
#include "common/file.h"
#include "flow/stop_request.h"

namespace quorlet {

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts afterwards.
void blockStopSignals();

class SignalWatcher {
 public:
  // Starts watching; `stop` must outlive the watcher. Fails when the system will not start its
  // thread, among others.
  static Result<std::unique_ptr<SignalWatcher>> start(StopRequest& stop);

  // Stops the watching thread and joins it.
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // The number of the first signal received, 0 while none has been.
  int received() const { return received_.load(); }

 private:
  SignalWatcher(StopRequest& stop, File signals, File wake);
  void watch();

  StopRequest& stop_;
  File signals_;  // a signalfd that reads SIGINT and SIGTERM
  File wake_;     // an eventfd that tells the thread to end
  std::atomic<int> received_{0};
  std::thread thread_;
};

}  // namespace quorlet
