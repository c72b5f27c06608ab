#pragma once

// When two key attributes are one key. A service may answer a key in another form than it was
// asked in, and two tables may hold one number key in different texts (1, 1.0 and 10E-1 are one
// number), so keys are matched by their value: texts and binaries byte for byte, numbers by exact
// decimal value as the comparison matches them. A text "1" and a number 1 are different keys.
// Pure functions.

#include <cstddef>
#include <string>

#include "dynamo/attribute_value.h"
#include "dynamo/key_schema.h"

namespace quorlet {

// Whether `item` (a whole item or a key) carries every attribute of `key` with the same value.
bool holdsKeyValue(const AttributeMap& item, const AttributeMap& key);

// A hash of the item's key attributes that agrees with holdsKeyValue: one key, one hash.
std::size_t keyValueHash(const AttributeMap& item, const KeySchema& keys);

// The item's key attributes as one text that is equal for two items exactly when they hold the
// same key: each attribute's type, then its canonical bytes (a number's sign, digits and
// exponent), length-prefixed. An attribute the item lacks counts as a value of its own.
std::string canonicalKey(const AttributeMap& item, const KeySchema& keys);

}  // namespace quorlet
