#pragma once

// Which table a check scans (the base) and which it looks items up in (the peer).

#include <string>

#include "config/run_options.h"

namespace quorlet {

struct Roles {
  std::string baseName;  // "source" or "target"
  std::string peerName;
  std::string baseTable;
  std::string peerTable;
  // Opens the engine's log lines: "documentChecker[0] with baseTable[B] peerTable[P]".
  std::string label;
};

// check_mode "source" scans the source table; anything else the target table.
Roles rolesFor(const RunOptions& options, int checkerId = 0);

}  // namespace quorlet
