#include "check/attribute_filter.h"

namespace quorlet {

namespace {

void keepOnly(ValueMap& item, const std::set<std::string, std::less<>>& names) {
  for (auto it = item.begin(); it != item.end();) {
    it = names.contains(it->first) ? std::next(it) : item.erase(it);
  }
}

}  // namespace

void AttributeFilter::apply(ValueMap& base, ValueMap& peer) const {
  for (const std::string& name : ignored) {
    base.erase(name);
    peer.erase(name);
  }
  if (!projection) return;
  keepOnly(base, *projection);
  keepOnly(peer, *projection);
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
