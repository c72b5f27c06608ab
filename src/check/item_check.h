#pragma once

// The lookup stage of a pipeline: given one scanned item, find what the other side holds, record
// any finding and say what it was. It sits behind an interface so that other ways of looking
// items up (batched or multiplexed requests, key-only lookups) can take its place.

#include <string>
#include <string_view>

#include "check/roles.h"
#include "dynamo/attribute_value.h"
#include "dynamo/dynamo_client.h"
#include "report/report_writer.h"
#include "value/value.h"

namespace quorlet {

// What the decoding stage hands to the lookup stage.
struct ScannedItem {
  AttributeMap key;  // the key attributes exactly as scanned; sent unchanged to GetItem
  ValueMap data;     // the whole scanned item, decoded
};

enum class Outcome { Equal, Diff, Missing, Error };

// Implementations are called from every lookup worker of a pipeline at once.
class ItemCheck {
 public:
  virtual ~ItemCheck() = default;
  virtual Outcome check(ScannedItem item) = 0;
};

// The record kinds and texts of one pipeline's findings: the table's own, or an index's, whose
// kinds carry "index_" and whose texts open with "index[NAME] ".
struct FindingKinds {
  std::string_view diffType;
  std::string_view missingType;
  std::string_view errorType;
  std::string indexName;  // empty for the table

  static FindingKinds forTable();
  static FindingKinds forIndex(std::string indexName);
};

// Looks the item up in the peer table by its key with GetItem, compares the two decoded items
// and records a difference, a missing peer item, a failed lookup or an undecodable peer item.
// Failed lookups and undecodable peer items also get an ERROR line. Thread-safe: it keeps no
// state of its own.
class PeerComparison final : public ItemCheck {
 public:
  // Every reference must outlive the comparison.
  PeerComparison(const Roles& roles, DynamoClient& peer, ReportWriter& report, FindingKinds kinds);

  Outcome check(ScannedItem item) override;

 private:
  const Roles& roles_;
  DynamoClient& peer_;
  ReportWriter& report_;
  const FindingKinds kinds_;
};

}  // namespace quorlet
