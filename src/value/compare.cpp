#include "value/compare.h"

#include "value/diff_text.h"

namespace quorlet {

// The first pass compares the items as they are and copies nothing. Only the top-level
// attributes that differ there are sorted and compared again, and only those that still differ
// become entries: an attribute equal as it stands is never reported, even where sorting would
// order its elements differently (0 and -0 are equal but print differently).
CompareResult compareAndDiff(const ValueMap& dataA, const ValueMap& dataB) {
  if (deepEqual(dataA, dataB)) return {true, {}};

  std::string diff;
  auto ia = dataA.begin();
  auto ib = dataB.begin();
  while (ia != dataA.end() || ib != dataB.end()) {
    if (ia == dataA.end() || (ib != dataB.end() && ib->first < ia->first)) {
      appendMissingInSource(diff, ib->first, sortSlicesInData(ib->second));
      ++ib;
    } else if (ib == dataB.end() || ia->first < ib->first) {
      appendMissingInTarget(diff, ia->first, sortSlicesInData(ia->second));
      ++ia;
    } else {
      if (!deepEqual(ia->second, ib->second)) {
        const Value sortedA = sortSlicesInData(ia->second);
        const Value sortedB = sortSlicesInData(ib->second);
        if (!deepEqual(sortedA, sortedB)) appendChanged(diff, ia->first, sortedA, sortedB);
      }
      ++ia;
      ++ib;
    }
  }
  if (diff.empty()) return {true, {}};
  return {false, std::move(diff)};
}

}  // namespace quorlet
