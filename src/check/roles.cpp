#include "check/roles.h"

namespace quorlet {

std::string_view sideName(Side side) {
  return side == Side::Source ? "source" : "target";
}

Roles rolesFor(Side base, const std::string& sourceTable, const std::string& targetTable) {
  if (base == Side::Source) return {Side::Source, "source", "target", sourceTable, targetTable};
  return {Side::Target, "target", "source", targetTable, sourceTable};
}

Roles reversed(const Roles& roles) {
  const Side peer = roles.base == Side::Source ? Side::Target : Side::Source;
  return {peer, roles.peerName, roles.baseName, roles.peerTable, roles.baseTable};
}

}  // namespace quorlet
