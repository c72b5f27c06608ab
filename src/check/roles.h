#pragma once

// Which table a check scans (the base) and which it looks items up in (the peer). Plain values.

#include <string>
#include <string_view>

namespace quorlet {

enum class Side { Source, Target };

// "source" or "target", as records and log lines name a side.
std::string_view sideName(Side side);

struct Roles {
  Side base = Side::Source;
  std::string baseName;  // "source" or "target"
  std::string peerName;
  std::string baseTable;
  std::string peerTable;
};

// The roles of a check that scans `base`, between the source table and the target table.
Roles rolesFor(Side base, const std::string& sourceTable, const std::string& targetTable);

// The roles of the reverse pass: the peer is scanned and the base looked up.
Roles reversed(const Roles& roles);

}  // namespace quorlet
