#pragma once

// Decoding of wire attribute maps into generic values.

#include "common/error.h"
#include "dynamo/attribute_value.h"
#include "value/value.h"

namespace quorlet {

// Decodes an item (or a key): one entry per attribute. Fails on the first number that cannot be
// read; nothing partly decoded is returned.
Result<ValueMap> decodeAttributeMap(const AttributeMap& item);

// Whether decodeAttributeMap would succeed, without building anything: the error it would return
// otherwise.
Result<void> checkDecodable(const AttributeMap& item);

}  // namespace quorlet
