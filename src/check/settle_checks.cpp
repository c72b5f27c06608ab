#include "check/settle_checks.h"

#include <algorithm>

namespace quorlet {

Outcome CountingCheck::settle(ScannedItem& item, const PeerAnswer& answer) {
  const Outcome outcome = inner_.settle(item, answer);
  if (compared_) progress_.addCompared();
  if (outcome != Outcome::Equal) progress_.addFinding();
  return outcome;
}

Outcome LeftoverCheck::settle(ScannedItem& item, const PeerAnswer& answer) {
  // Read before the inner check, which may move the answer's item on into its record.
  const bool unpaired = !item.paired && answer.item != nullptr && scannable(*answer.item);
  const Outcome outcome = inner_.settle(item, answer);
  if (unpaired) found_.fetch_add(1, std::memory_order_relaxed);
  return outcome;
}

bool LeftoverCheck::scannable(const AttributeMap& item) const {
  return std::all_of(scanned_.begin(), scanned_.end(), [&](const std::string& name) {
    return std::any_of(item.begin(), item.end(),
                       [&](const Attribute& attribute) { return attribute.first == name; });
  });
}

}  // namespace quorlet
