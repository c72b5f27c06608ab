#pragma once

#include <optional>
#include <string>

#include "cli/args.h"

namespace quorlet {

// Parses the command line and answers the version and help requests and command-line errors
// with their texts on standard output and standard error. Returns the options for the run, or
// the exit status when the process ends here.
struct CommandLine {
  CmdOpts opts;
  std::optional<int> exitStatus;
};
CommandLine handleCommandLine(int argc, char** argv);

}  // namespace quorlet
