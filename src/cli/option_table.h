#pragma once

#include <span>

#include "cli/flag_parser.h"

namespace quorlet {

// quorlet's flags, as FlagSpec::id names them.
enum class QuorletFlag {
  Config,   // takes a path
  Version,  // a switch: the version request wins over whatever else the command line says
  Help,     // ends parsing
};

// Every flag quorlet's command line knows, in the order the help text lists them.
std::span<const FlagSpec> commandLineFlags();

}  // namespace quorlet
