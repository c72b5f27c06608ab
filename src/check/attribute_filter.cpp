#include "check/attribute_filter.h"

namespace quorlet {

void AttributeFilter::apply(ValueMap& base, ValueMap& peer) const {
  for (const std::string& name : ignored) {
    base.erase(name);
    peer.erase(name);
  }
  if (!peerProjection) return;
  for (auto it = peer.begin(); it != peer.end();) {
    it = peerProjection->contains(it->first) ? std::next(it) : peer.erase(it);
  }
}

std::optional<std::set<std::string, std::less<>>> projectedAttributes(
    const KeySchema& tableKeys, const LocalSecondaryIndexDescription& index) {
  const std::string type = index.projectionType.value_or("ALL");
  if (type != "KEYS_ONLY" && type != "INCLUDE") return std::nullopt;
  std::set<std::string, std::less<>> names;
  if (!tableKeys.partitionKey.empty()) names.insert(tableKeys.partitionKey);
  if (!tableKeys.sortKey.empty()) names.insert(tableKeys.sortKey);
  for (const auto& key : index.keySchema) names.insert(key.attributeName);
  if (type == "INCLUDE") names.insert(index.nonKeyAttributes.begin(), index.nonKeyAttributes.end());
  return names;
}

}  // namespace quorlet
