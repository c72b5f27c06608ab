#pragma once

// Which top-level attributes take part in the comparison of a scanned item with the peer's.
// Records keep the whole items; only the comparison leaves attributes out.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dynamo/dynamo_client.h"
#include "dynamo/key_schema.h"
#include "value/value.h"

namespace quorlet {

struct AttributeFilter {
  // Left out on both sides (ignore_attributes): replication bookkeeping, expiry times and the
  // like, which differ between tables that hold the same data.
  std::set<std::string, std::less<>> ignored;
  // When set, only these attributes are compared: a scan of an index that does not project
  // every attribute holds only these, and the peer's full item would differ from each of them.
  // The scanned item holds no others; an item read again from the table does.
  std::optional<std::set<std::string, std::less<>>> projection;

  bool empty() const { return ignored.empty() && !projection; }

  // Whether the attribute `name` takes part in the comparison.
  bool compares(std::string_view name) const {
    return !ignored.contains(name) && (!projection || projection->contains(name));
  }

  // Removes from `base` and `peer` what the comparison leaves out.
  void apply(ValueMap& base, ValueMap& peer) const;
};

// The attributes an index projects: none (all of them) for ALL or an absent projection type;
// otherwise the table's key attributes, the index's key attributes and, for INCLUDE, its
// non-key attributes.
std::optional<std::set<std::string, std::less<>>> projectedAttributes(
    const KeySchema& tableKeys, const LocalSecondaryIndexDescription& index);

}  // namespace quorlet
