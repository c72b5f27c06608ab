#include <chrono>
#include <csignal>

#include "auth/chain.h"
#include "cli/banner.h"
#include "cli/startup.h"
#include "common/clock.h"
#include "common/environment.h"
#include "config/load.h"
#include "config/output_dir.h"
#include "config/validate.h"
#include "log/console_logger.h"
#include "log/log.h"
#include "run/progress_console.h"
#include "run/run.h"
#include "run/signals.h"

namespace {

using namespace quorlet;

void logBanner(const Banner& banner) {
  logging::info("{}", banner.top);
  logging::info("{}", banner.middle);
  logging::info("{}", banner.bottom);
}

}  // namespace

// The one place that decides how the process ends: every failure below comes back here as a
// value, and only here is it turned into an exit status and its message.
int main(int argc, char** argv) {
  // A closed standard output must cost lines, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts, so that every thread leaves SIGINT and SIGTERM to the watcher.
  blockStopSignals();

  // The logging facility is closed on the ways out after the command line: the end of the run,
  // a start-up failure and a crash. The command line's own exits leave it alone.
  CommandLine commandLine = handleCommandLine(argc, argv);
  if (commandLine.exitStatus) return *commandLine.exitStatus;
  const std::string& config = commandLine.opts.config;

  auto loaded = loadFromFile(config);
  if (!loaded) {
    return startupFailure("load config file[" + config + "] failed: " + loaded.error().message);
  }
  RunOptions options = std::move(*loaded);
  // The log steps round the progress line, which stays blank until the check begins.
  auto console = std::make_shared<ProgressConsole>(standardErrorStream(), probeStandardStreams());
  logging::addConsoleWriter(options.logLevel, console);

  // Every setting is checked before the output directory is touched: a run refused for a typo
  // must not move the previous report aside.
  const std::string invalid = "Conf.Options check failed: ";
  const ProcessEnvironment environment;
  const ChainRegionLookup chainRegion = [&environment](const EndpointOptions& endpoint) {
    return resolveChainRegion(endpoint.region, endpoint.profile, environment);
  };
  if (Status valid = validateOptions(options, environment, chainRegion); !valid) {
    return startupFailure(invalid + valid.error().message);
  }
  if (Status mode = validateCheckMode(options); !mode) {
    return startupFailure(invalid + mode.error().message);
  }
  // A run resumed from its checkpoint goes on in its output directory as it is.
  auto resumeFrom = checkpointToResume(options);
  if (!resumeFrom) return startupFailure(resumeFrom.error().message);
  if (!*resumeFrom) {
    if (Status prepared =
            prepareOutputDir(options.diffOutputFile, std::chrono::system_clock::now());
        !prepared) {
      return startupFailure(invalid + prepared.error().message);
    }
  }

  logBanner(startBanner());

  SystemClock clock;
  StopRequest stop;
  auto watcher = SignalWatcher::start(stop);
  if (!watcher) logging::crash("watch for signals failed[{}]", watcher.error().message);
  auto ran = runCheck(options, environment, clock, console.get(), &stop,
                      *resumeFrom ? &**resumeFrom : nullptr);
  if (!ran) logging::crash("{}", ran.error().message);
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
  return completedExitStatus(options, *ran);
}
