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
// (sorted) elements. Elements of different kinds can share a text (1 and "1", true and "true",
// bytes and a list of numbers); such ties are broken by compareOrder, so that two lists holding
// the same elements in any order always sort alike.
Value sortSlicesInData(const Value& data);
ValueMap sortSlicesInData(const ValueMap& data);

// A total order of normalised values that knows their kinds: kind first, then contents,
// recursively. Negative, zero or positive as `a` comes before, with or after `b`; zero exactly
// when deepEqual(a, b).
int compareOrder(const Value& a, const Value& b);

// Deep equality of two normalised values (different kinds are never equal).
bool deepEqual(const Value& a, const Value& b);
bool deepEqual(const ValueMap& a, const ValueMap& b);

}  // namespace quorlet
