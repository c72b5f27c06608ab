#include "merge/merge_args.h"

#include <string_view>

namespace quorlet {

MergeCommandLine parseMergeArgs(std::span<const std::string> args) {
  MergeCommandLine out;
  out.request.output = kDefaultMergeOutput;
  auto error = [&](std::string message) {
    out.outcome = MergeCommandLine::Outcome::Error;
    out.message = std::move(message);
    return out;
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out.request.reports.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      out.outcome = MergeCommandLine::Outcome::Help;
      return out;
    } else if (arg == "-v" || arg == "--version") {
      out.outcome = MergeCommandLine::Outcome::Version;
      return out;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 == args.size() || args[i + 1].empty()) {
        return error("option " + std::string(arg) + " needs a path");
      }
      out.request.output = args[++i];
    } else if (arg.starts_with("--output=") || (arg.starts_with("-o") && !arg.starts_with("--"))) {
      const std::string_view path = arg.substr(arg[1] == '-' ? 9 : 2);
      if (path.empty()) return error("option " + std::string(arg) + " needs a path");
      out.request.output = path;
    } else {
      return error("unknown option " + std::string(arg));
    }
  }
  if (out.request.reports.empty()) return error("no reports given");
  return out;
}

std::string mergeHelpText() {
  return "Usage: quorlet-merge [-o PATH] REPORT...\n"
         "\n"
         "Merges the reports of the workers of one sliced check (one report per\n"
         "worker_index) into the one report of the whole check, and prints a short\n"
         "summary of it: records by type, the attribute names that differ most often\n"
         "and the first findings.\n"
         "\n"
         "Options:\n"
         "  -o, --output=PATH  merged report to write (default: merged-report.json)\n"
         "  -h, --help         show this help text and exit\n"
         "  -v, --version      print the version and exit\n"
         "\n"
         "Exit statuses:\n"
         "  0  merged, no findings\n"
         "  1  command-line error\n"
         "  2  reports missing, given twice, inconsistent, incomplete, interrupted,\n"
         "     aborted or unreadable, or the merged report cannot be written: nothing\n"
         "     is written then, and the reasons go to standard error\n"
         "  3  merged, with findings\n";
}

}  // namespace quorlet
