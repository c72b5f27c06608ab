#pragma once

// Estimates of the memory that a scanned item takes, read from its wire form: what the byte
// budgets of a pipeline count (check/byte_budget.h). The estimate follows the in-memory layout
// (each attribute value is a wide object, each long text its own allocation) rather than the JSON
// text, because a page of many small attributes takes several times its JSON size once parsed.
// The decoded copy of an item is smaller than its wire form, so the wire form's estimate also
// stands for an item once decoded.

#include <cstddef>

#include "dynamo/attribute_value.h"

namespace quorlet {

std::size_t footprint(const AttributeMap& item);

}  // namespace quorlet
