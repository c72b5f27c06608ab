#include "merge/merge_args.h"

#include <optional>
#include <string_view>

#include "cli/flag_parser.h"

namespace quorlet {

namespace {

enum class MergeFlag { Output, Help, Version };

constexpr FlagSpec kMergeFlags[] = {
    {static_cast<int>(MergeFlag::Output), 'o', "output", FlagKind::Value, "", "", ""},
    {static_cast<int>(MergeFlag::Help), 'h', "help", FlagKind::Stop, "", "", ""},
    {static_cast<int>(MergeFlag::Version), 'v', "version", FlagKind::Stop, "", "", ""},
};

// One flag per argument; "-oPATH" is PATH whatever it starts with, and the messages name the
// argument as it was given.
ArgGrammar mergeGrammar() {
  ArgGrammar grammar;
  grammar.flags = kMergeFlags;
  grammar.shortEqualsSign = false;
  grammar.dashDashIsValue = true;
  grammar.switchValue = ArgGrammar::SwitchValue::Unknown;
  grammar.unknown = [](std::string_view arg, std::string_view) {
    return "unknown option " + std::string(arg);
  };
  grammar.missingValue = [](const FlagSpec&, std::string_view, std::string_view arg) {
    return "option " + std::string(arg) + " needs a path";
  };
  return grammar;
}

}  // namespace

MergeCommandLine parseMergeArgs(std::span<const std::string> args) {
  MergeCommandLine out;
  out.request.output = kDefaultMergeOutput;
  const FlagSink sink = [&out](const FlagSpec&,
                               std::string_view value) -> std::optional<std::string> {
    out.request.output = value;  // the one flag given: -o
    return std::nullopt;
  };
  ParsedFlags parsed = parseFlags(args, mergeGrammar(), sink);
  out.request.reports = std::move(parsed.positional);  // those read before parsing stopped
  switch (parsed.outcome) {
    case ParsedFlags::Outcome::Stopped:
      out.outcome = static_cast<MergeFlag>(parsed.stoppedBy->id) == MergeFlag::Help
                        ? MergeCommandLine::Outcome::Help
                        : MergeCommandLine::Outcome::Version;
      return out;
    case ParsedFlags::Outcome::Error:
      out.outcome = MergeCommandLine::Outcome::Error;
      out.message = std::move(parsed.message);
      return out;
    case ParsedFlags::Outcome::Done:
      break;
  }
  if (out.request.reports.empty()) {
    out.outcome = MergeCommandLine::Outcome::Error;
    out.message = "no reports given";
  }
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
