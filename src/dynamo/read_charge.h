#pragma once

// DynamoDB's rules for what a read consumes, applied to the items its answer carries: for an
// endpoint whose answers do not say what they consumed. A read that projects fewer attributes
// returns less than it is charged for, so for such reads this is an estimate from below. Pure
// functions.

#include <cstdint>
#include <vector>

#include "dynamo/attribute_value.h"

namespace quorlet {

// The size DynamoDB counts for an item: each attribute's name and value (strings and binaries by
// their bytes, numbers by about one byte per two digits, documents and sets with their elements).
double itemBytes(const AttributeMap& item);

// A Scan page: the summed sizes of its items, rounded up to 4 KB once, half a unit per 4 KB (a
// whole one strongly consistent); an empty page costs what one small item does.
double scanPageCharge(const std::vector<AttributeMap>& items, bool consistent);

// A GetItem, or `keys` keys of a BatchGetItem of which `items` were found: each item its size
// rounded up to 4 KB, each key not found what one small item costs.
double lookupCharge(const std::vector<AttributeMap>& items, int64_t keys, bool consistent);

}  // namespace quorlet
