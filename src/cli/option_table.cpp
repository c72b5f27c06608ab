#include "cli/option_table.h"

namespace quorlet {

std::string OptionSpec::displayName() const {
  std::string name = "-";
  name += shortName;
  name += ", --";
  name += longName;
  return name;
}

std::span<const OptionSpec> commandLineOptions() {
  static constexpr OptionSpec kOptions[] = {
      {'c', "config", OptionKind::Config, "path to TOML config file", "config.toml",
       "Application Options"},
      {'v', "version", OptionKind::Version, "print version", "", "Application Options"},
      {'h', "help", OptionKind::Help, "Show this help message", "", "Help Options"},
  };
  return kOptions;
}

}  // namespace quorlet
