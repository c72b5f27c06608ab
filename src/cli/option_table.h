#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/args.h"

namespace quorlet {

enum class OptionKind {
  Config,   // takes a path
  Version,  // a flag
  Help,     // a flag that stops parsing
};

struct OptionSpec {
  char shortName;
  std::string_view longName;
  OptionKind kind;
  std::string_view description;
  std::string_view defaultValue;  // empty when the option has none
  std::string_view group;         // the heading it is listed under in the help text

  bool takesValue() const { return kind == OptionKind::Config; }
  // "-c, --config": the name that the help text and the messages show.
  std::string displayName() const;
};

// Every option the command line knows, in the order the help text lists them.
std::span<const OptionSpec> commandLineOptions();

}  // namespace quorlet
