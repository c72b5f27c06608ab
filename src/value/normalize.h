#pragma once

#include "value/value.h"

namespace quorlet {

// The normalised form used by the comparison: the same tree with every set turned into a list of
// its members, in order. The input is left unchanged.
Value convertToMap(const Value& data);
ValueMap convertToMap(const ValueMap& data);

}  // namespace quorlet
