#include "cli/option_table.h"

namespace quorlet {

std::span<const FlagSpec> commandLineFlags() {
  static constexpr FlagSpec kFlags[] = {
      {static_cast<int>(QuorletFlag::Config), 'c', "config", FlagKind::Value,
       "path to TOML config file", "config.toml", "Application Options"},
      {static_cast<int>(QuorletFlag::Version), 'v', "version", FlagKind::Switch, "print version",
       "", "Application Options"},
      {static_cast<int>(QuorletFlag::Help), 'h', "help", FlagKind::Stop, "Show this help message",
       "", "Help Options"},
  };
  return kFlags;
}

}  // namespace quorlet
