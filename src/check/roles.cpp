#include "check/roles.h"

#include <fmt/format.h>

namespace quorlet {

Roles rolesFor(const RunOptions& options, int checkerId) {
  Roles roles;
  if (options.checkMode == "source") {
    roles = {"source", "target", options.source.table, options.target.table, ""};
  } else {
    roles = {"target", "source", options.target.table, options.source.table, ""};
  }
  roles.label = fmt::format("documentChecker[{}] with baseTable[{}] peerTable[{}]", checkerId,
                            roles.baseTable, roles.peerTable);
  return roles;
}

}  // namespace quorlet
