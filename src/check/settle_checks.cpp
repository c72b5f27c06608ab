#include "check/settle_checks.h"

namespace quorlet {

Outcome CountingCheck::settle(ScannedItem& item, const PeerAnswer& answer) {
  const Outcome outcome = inner_.settle(item, answer);
  if (compared_) progress_.addCompared();
  if (outcome != Outcome::Equal) progress_.addFinding();
  return outcome;
}

Outcome LeftoverCheck::settle(ScannedItem& item, const PeerAnswer& answer) {
  const bool unpaired = !item.paired && answer.item != nullptr;
  const Outcome outcome = inner_.settle(item, answer);
  if (unpaired) found_.fetch_add(1, std::memory_order_relaxed);
  return outcome;
}

}  // namespace quorlet
