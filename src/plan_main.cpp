#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/environment.h"
#include "common/file.h"
#include "common/version.h"
#include "log/log.h"
#include "plan_tool/dry_run.h"
#include "plan_tool/plan_args.h"
#include "plan_tool/plan_report.h"
#include "plan_tool/plan_text.h"
#include "startup/load_settings.h"

namespace {

using namespace quorlet;

constexpr int kEstimated = 0;
constexpr int kUsage = 1;
constexpr int kRefused = 2;
constexpr int kFindings = 3;

void writeText(int fd, std::string_view text) {
  writeAll(fd, text);  // a lost line on a closed stream is no reason to stop
}

int usageError(const std::string& message) {
  writeText(STDERR_FILENO, "quorlet-plan: " + message +
                               "\nUsage: quorlet-plan [-c FILE] [--price-per-million P] (see "
                               "--help)\n");
  return kUsage;
}

// The standard output is the plan's: what went wrong goes to standard error, worded as quorlet
// words it at start-up.
int refused(const std::string& message) {
  writeText(STDERR_FILENO, message + "\n");
  logging::close();
  return kRefused;
}

}  // namespace

// The one place that picks the exit status: 0 estimated, 1 command line, 2 a configuration that
// quorlet would refuse or a table that cannot be described, 3 tables whose schemas differ with
// fail_on_issues (quorlet's status for that check).
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const PlanCommandLine commandLine = parsePlanArgs(args);
  switch (commandLine.outcome) {
    case PlanCommandLine::Outcome::Help:
      writeText(STDOUT_FILENO, planHelpText());
      return kEstimated;
    case PlanCommandLine::Outcome::Version:
      writeText(STDOUT_FILENO, std::string(kVersion) + "\n");
      return kEstimated;
    case PlanCommandLine::Outcome::Error:
      return usageError(commandLine.message);
    case PlanCommandLine::Outcome::Run:
      break;
  }
  // The settings quorlet would run with, checked as it checks them; the output directory is
  // not touched. Unknown keys are warned of as quorlet warns of them: a misspelt key is no
  // setting, and the estimate would not show it.
  const ProcessEnvironment environment;
  SettingsHooks hooks;
  hooks.warn = [](const std::string& warning) {
    writeText(STDERR_FILENO, "WARNING: " + warning + "\n");
  };
  auto settings = loadSettings(commandLine.config, environment, hooks);
  if (!settings) return refused(settings.error().message);

  SystemClock clock;
  auto plan = dryRun(*settings, environment, clock);
  if (!plan) return refused(plan.error().message);

  PlanReport report = planReport(*settings, std::move(*plan));
  report.pricePerMillion = commandLine.pricePerMillion;
  writeText(STDOUT_FILENO, planText(report));
  logging::close();
  // As quorlet ends a check of tables whose schemas differ: the difference is its one finding.
  if (!report.schemaMismatch.empty() && settings->failOnIssues) return kFindings;
  return kEstimated;
}
