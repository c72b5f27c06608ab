#include <csignal>

#include "cli/banner.h"
#include "cli/startup.h"
#include "config/options.h"
#include "config/sanitize.h"
#include "log/initial_logger.h"
#include "log/log.h"

namespace {

void logBanner(const cli::Banner& banner) {
  logging::info("{}", banner.top);
  logging::info("{}", banner.middle);
  logging::info("{}", banner.bottom);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output must cost lines, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  // The logging facility is closed on the two ways out after the command line: the end of the
  // run below and cli::crash. The command line's own exits leave it alone.
  cli::CommandLine commandLine = cli::handleCommandLine(argc, argv);
  if (commandLine.exitStatus) return *commandLine.exitStatus;
  const std::string& config = commandLine.opts.Config;

  if (Status loaded = LoadFromFile(config); !loaded) {
    cli::crash("load config file[" + config + "] failed: " + loaded.error().message);
  }
  logging::InitialLogger(Opts.LogLevel);
  if (Status sane = sanitizeOptions(); !sane) {
    cli::crash("Conf.Options check failed: " + sane.error().message);
  }

  logBanner(cli::startBanner());

  // The check runs here: Start() builds both clients and runs the Checker; fatal errors inside
  // it end the process through logging::crash and never come back.

  logBanner(cli::completionBanner());
  logging::close();
  return 0;
}
