#pragma once

// The command line of quorlet-merge: [-o PATH] REPORT...

#include <span>
#include <string>

#include "merge/merge.h"

namespace quorlet {

constexpr const char* kDefaultMergeOutput = "merged-report.json";

struct MergeCommandLine {
  enum class Outcome {
    Run,      // merge `request`
    Help,     // print the help text
    Version,  // print the version
    Error,    // `message` says what is wrong
  };
  Outcome outcome = Outcome::Run;
  MergeRequest request;
  std::string message;
};

// Parses the arguments after the program name (cli/flag_parser.h reads them). -h and -v end
// parsing at once; otherwise the last -o wins, and "--" makes every later argument a report.
MergeCommandLine parseMergeArgs(std::span<const std::string> args);

// The help text, exit statuses included.
std::string mergeHelpText();

}  // namespace quorlet
