#pragma once

// Comparison of two normalised items and the difference text.

#include <string>

#include "value/value.h"

namespace quorlet {

struct CompareResult {
  bool equal = false;
  std::string diff;  // empty when equal
};

// Compares the normalised base item (dataA) with the normalised peer item (dataB): first as they
// are, then, only if they differ, with every list sorted by the default text form of its
// elements. When they still differ, the result carries one entry per differing top-level name,
// in ascending name order, joined by "; ".
CompareResult compareAndDiff(const ValueMap& dataA, const ValueMap& dataB);

// A copy of `data` with every list, at any depth, sorted by the default text form of its
// (sorted) elements.
Value sortSlicesInData(const Value& data);
ValueMap sortSlicesInData(const ValueMap& data);

// Deep equality of two normalised values (different kinds are never equal).
bool deepEqual(const Value& a, const Value& b);
bool deepEqual(const ValueMap& a, const ValueMap& b);

}  // namespace quorlet
