#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/version.h"
#include "merge/merge.h"
#include "merge/merge_args.h"

namespace {

using namespace quorlet;

constexpr int kClean = 0;
constexpr int kUsage = 1;
constexpr int kRefused = 2;
constexpr int kFindings = 3;

void writeText(int fd, std::string_view text) {
  writeAll(fd, text);  // a lost line on a closed stream is no reason to stop
}

int usageError(const std::string& message) {
  writeText(STDERR_FILENO, "quorlet-merge: " + message +
                               "\nUsage: quorlet-merge [-o PATH] REPORT... (see --help)\n");
  return kUsage;
}

// Renaming the merged report over one of its own parts would lose that part.
bool outputIsAReport(const MergeRequest& request) {
  struct stat out {};
  if (::stat(request.output.c_str(), &out) != 0) return false;
  for (const auto& report : request.reports) {
    struct stat in {};
    if (::stat(report.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The one place that picks the exit status: 0 clean, 1 command line, 2 parts that do not make
// one report (or a merged report that cannot be written), 3 findings.
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  MergeCommandLine commandLine = parseMergeArgs(args);
  switch (commandLine.outcome) {
    case MergeCommandLine::Outcome::Help:
      writeText(STDOUT_FILENO, mergeHelpText());
      return kClean;
    case MergeCommandLine::Outcome::Version:
      writeText(STDOUT_FILENO, std::string(kVersion) + "\n");
      return kClean;
    case MergeCommandLine::Outcome::Error:
      return usageError(commandLine.message);
    case MergeCommandLine::Outcome::Run:
      break;
  }
  const MergeRequest& request = commandLine.request;
  if (outputIsAReport(request)) {
    return usageError("the output " + request.output + " is one of the reports");
  }

  auto merged = mergeReports(request);
  if (!merged) {
    writeText(STDERR_FILENO, "quorlet-merge: " + merged.error().message + "\n");
    return kRefused;
  }
  if (!merged->problems.empty()) {
    std::string text;
    for (const auto& problem : merged->problems) text += "quorlet-merge: " + problem + "\n";
    text += "quorlet-merge: nothing merged, " + request.output + " not written\n";
    writeText(STDERR_FILENO, text);
    return kRefused;
  }
  writeText(STDOUT_FILENO, merged->summary);
  return merged->findings ? kFindings : kClean;
}
