#pragma once

// The comparison's short cut. Most items of a copied table are identical to their peer, down to
// the text of every number and the order of every member, and two items identical in wire form
// decode to equal values. Telling that from the wire forms costs one pass over them, where a full
// comparison decodes and normalises both items first.

#include "check/attribute_filter.h"
#include "dynamo/attribute_value.h"

namespace quorlet {

// True when `a` and `b` hold the same attributes with identical wire values, leaving out what
// `filter` leaves out; the top-level attributes may come in any order. False says nothing: items
// that differ only in how their values are written (1 and 1.0, a set's order, a nested map's
// order) are equal all the same, which only the full comparison can tell.
bool identicalOnTheWire(const AttributeMap& a, const AttributeMap& b,
                        const AttributeFilter& filter);

}  // namespace quorlet
