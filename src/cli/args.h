#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorlet {

// The command line's options.
struct CmdOpts {
  std::string config = "config.toml";
  bool version = false;
};

enum class ParseOutcome {
  Ok,
  Help,   // -h or --help: the help text is due on standard output
  Error,  // `message` is due on standard error
};

struct ParseResult {
  CmdOpts opts;  // holds every option applied before parsing stopped
  ParseOutcome outcome = ParseOutcome::Ok;
  std::string message;
  std::vector<std::string> positional;
};

// Parses the arguments after the program name, in quorlet's grammar for the one flag parser
// (cli/flag_parser.h). Parsing stops at the help option or the first error; options before it
// stay applied, the last occurrence of an option wins.
ParseResult parseArgs(std::span<const std::string> args);

}  // namespace quorlet
