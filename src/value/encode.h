#pragma once

// Encoding of generic values back into the wire form: the inverse of decodeAttributeMap. A
// decoded value keeps everything DynamoDB stores of an attribute (its type, set or list, the
// exact decimal value of each number, the bytes of each binary), so the wire form made here is
// stored as the same item as the one that was read. Only the spelling of a number may differ
// ("1.50" read comes back as "1.5"): the service keeps the value, not the text.

#include <string>

#include "common/error.h"
#include "dynamo/attribute_value.h"
#include "value/value.h"

namespace quorlet {

// The decimal text of a number with exactly its value: plain notation ("-0.000125",
// "12345678901234567890123456789012345678") for every magnitude a table can hold, scientific
// notation ("1.5E-400") beyond that. Zero of either sign is "0". Fails on a number that is not
// finite.
Result<std::string> numberWireText(const Number& number);

// The wire form of an item or a key, attributes in the map's (byte) order. Fails on the first
// number that is not finite.
Result<AttributeMap> encodeAttributeMap(const ValueMap& map);

}  // namespace quorlet
