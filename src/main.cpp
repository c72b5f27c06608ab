#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>

#ifdef QUORLET_WITH_MIMALLOC
#include <mimalloc.h>
#endif

#include "cli/banner.h"
#include "cli/command_line.h"
#include "common/clock.h"
#include "common/environment.h"
#include "config/log_threshold.h"
#include "config/output_dir.h"
#include "config/output_lock.h"
#include "config/validate.h"
#include "console/progress_console.h"
#include "log/console_logger.h"
#include "log/log.h"
#include "run/run.h"
#include "run/signals.h"
#include "startup/failure.h"
#include "startup/load_settings.h"
#include "startup/words.h"

namespace {

using namespace quorlet;

// mimalloc gives memory back to the system once it has stayed free for 25 ms, and takes it again
// with page faults as the next pages of items arrive; on a virtual machine each give-back also
// flushes the TLB of every core the process runs on. A check frees and reuses memory all the
// time, so freed memory is kept for half a second instead, which saves CPU with many lookups in
// flight (docs/benchmarks.md has the figures), and the peak stays what the queues' byte bounds
// allow. MIMALLOC_DECOMMIT_DELAY, when set, still decides.
void keepFreedMemoryLonger() {
#ifdef QUORLET_WITH_MIMALLOC
  if (std::getenv("MIMALLOC_DECOMMIT_DELAY") == nullptr) {
    mi_option_set(mi_option_decommit_delay, 500);
  }
#endif
}

void logBanner(const Banner& banner) {
  logging::info("{}", banner.top);
  logging::info("{}", banner.middle);
  logging::info("{}", banner.bottom);
}

}  // namespace

// The one place that decides how the process ends: every failure below comes back here as a
// value, and only here is it turned into an exit status and its message.
int main(int argc, char** argv) {
  keepFreedMemoryLonger();
  // A closed standard output must cost lines, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A write beyond the file-size limit (ulimit -f) must fail with EFBIG and be reported as the
  // failed write it is, not end the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  // Before any thread starts, so that every thread leaves SIGINT and SIGTERM to the watcher.
  blockStopSignals();

  // The logging facility is closed on the ways out after the command line: the end of the run,
  // a start-up failure and a crash. The command line's own exits leave it alone.
  CommandLine commandLine = handleCommandLine(argc, argv);
  if (commandLine.exitStatus) return *commandLine.exitStatus;
  // The log steps round the progress line, which stays blank until the check begins.
  auto console = std::make_shared<ProgressConsole>(standardErrorStream(), probeStandardStreams());
  // Every setting is checked before the output directory is touched: a run refused for a typo
  // must not move the previous report aside.
  const ProcessEnvironment environment;
  SettingsHooks hooks;
  hooks.loaded = [&console](const RawOptions& loaded) {
    logging::addConsoleWriter(consoleThreshold(logLevelOf(loaded)), console);
  };
  hooks.warn = [](const std::string& warning) { logging::warning("{}", warning); };
  auto validated = loadSettings(commandLine.opts.config, environment, hooks);
  if (!validated) return startupFailure(validated.error().message);
  const Settings settings = std::move(*validated);
  // One run per output directory: its lock is taken before anything in it is read (a second run
  // fails here at once, and moves nothing aside), and held until the process ends.
  auto held = OutputLock::acquireExisting(settings.diffOutputFile);
  if (!held) return startupFailure(outputDirFailed(held.error()).message);
  std::optional<OutputLock> lock = std::move(*held);
  // A run resumed from its checkpoint goes on in its output directory as it is.
  auto resumeFrom = checkpointToResume(settings);
  if (!resumeFrom) return startupFailure(resumeFrom.error().message);
  if (!*resumeFrom) {
    auto prepared = prepareOutputDir(settings.diffOutputFile, std::chrono::system_clock::now(),
                                     std::move(lock));
    if (!prepared) return startupFailure(outputDirFailed(prepared.error()).message);
    lock = std::move(*prepared);
  }

  logBanner(startBanner());
  if (lock && !lock->unlocked().empty()) {
    logging::warning(
        "output directory[{}] cannot be locked ({}): a second run on it would not be kept out",
        settings.diffOutputFile, lock->unlocked());
  }

  SystemClock clock;
  StopRequest stop;
  auto watcher = SignalWatcher::start(stop);
  // A crash ends the process at once: the lock (its file) goes first.
  if (!watcher) {
    lock.reset();
    logging::crash("watch for signals failed[{}]", watcher.error().message);
  }
  auto ran = runCheck(settings, environment, clock, console.get(), &stop,
                      *resumeFrom ? &**resumeFrom : nullptr);
  if (!ran) {
    lock.reset();
    logging::crash("{}", ran.error().message);
  }
  const int signal = (*watcher)->received();
  watcher->reset();
  if (signal != 0) {
    logging::warning(
        "Check interrupted by {}: the report is complete up to here, its summaries marked "
        "\"interrupted\": true; run the check again to cover the rest",
        signal == SIGINT ? "SIGINT" : "SIGTERM");
    logging::close();
    return 128 + signal;
  }

  logBanner(completionBanner());
  logging::close();
  return completedExitStatus(settings, *ran);
}
