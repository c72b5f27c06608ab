#include "check/same_item.h"

#include <algorithm>
#include <vector>

namespace quorlet {

namespace {

// The attributes the comparison looks at, ordered by name; false when a name repeats (which one
// counts is then up to decoding).
bool comparedByName(const AttributeMap& item, const AttributeFilter& filter,
                    std::vector<const Attribute*>& out) {
  out.clear();
  for (const auto& attribute : item) {
    if (filter.compares(attribute.first)) out.push_back(&attribute);
  }
  std::sort(out.begin(), out.end(),
            [](const Attribute* x, const Attribute* y) { return x->first < y->first; });
  return std::adjacent_find(out.begin(), out.end(), [](const Attribute* x, const Attribute* y) {
           return x->first == y->first;
         }) == out.end();
}

}  // namespace

bool identicalOnTheWire(const AttributeMap& a, const AttributeMap& b,
                        const AttributeFilter& filter) {
  // Usually both sides list their attributes in the same order: one pass settles it. Repeated
  // names need no care here, since both sides repeat them alike and decode alike.
  auto ia = a.begin();
  auto ib = b.begin();
  while (true) {
    while (ia != a.end() && !filter.compares(ia->first)) ++ia;
    while (ib != b.end() && !filter.compares(ib->first)) ++ib;
    if (ia == a.end() || ib == b.end()) break;
    if (ia->first != ib->first) break;
    if (!(ia->second == ib->second)) return false;
    ++ia;
    ++ib;
  }
  if (ia == a.end() && ib == b.end()) return true;
  if (ia == a.end() || ib == b.end() || ia->first == ib->first) return false;

  // Another order: compare by name.
  std::vector<const Attribute*> byNameA;
  std::vector<const Attribute*> byNameB;
  if (!comparedByName(a, filter, byNameA) || !comparedByName(b, filter, byNameB)) return false;
  return std::equal(byNameA.begin(), byNameA.end(), byNameB.begin(), byNameB.end(),
                    [](const Attribute* x, const Attribute* y) {
                      return x->first == y->first && x->second == y->second;
                    });
}

}  // namespace quorlet
