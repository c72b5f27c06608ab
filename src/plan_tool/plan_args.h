#pragma once

// The command line of quorlet-plan: [-c FILE] [--price-per-million P].

#include <optional>
#include <span>
#include <string>

namespace quorlet {

struct PlanCommandLine {
  enum class Outcome {
    Run,      // plan the check of `config`
    Help,     // print the help text
    Version,  // print the version
    Error,    // `message` says what is wrong
  };
  Outcome outcome = Outcome::Run;
  std::string config = "config.toml";
  // Currency per million read units; none: the cost is shown in read units only.
  std::optional<double> pricePerMillion;
  std::string message;
};

// Parses the arguments after the program name (cli/flag_parser.h reads them). -h and -v end
// parsing at once; otherwise the last occurrence of an option wins. A value follows its option as
// the next argument or after "=" (or, for -c, right after the letter).
PlanCommandLine parsePlanArgs(std::span<const std::string> args);

// The help text, exit statuses included.
std::string planHelpText();

}  // namespace quorlet
