#include <string>

#include "value/compare.h"

namespace quorlet {

namespace {

bool mapsEqual(const ValueMap& a, const ValueMap& b) {
  if (a.size() != b.size()) return false;
  // Both maps keep their names in the same order, so equal maps line up entry by entry.
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !deepEqual(ia->second, ib->second)) return false;
  }
  return true;
}

}  // namespace

// Numbers have one kind here, compared by exact decimal value, so the number-normalising
// transform that the comparison applies at every nested position is the identity and needs no
// code.
bool deepEqual(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return std::get<bool>(a.v) == std::get<bool>(b.v);
    case Value::Kind::Number:
      return std::get<Number>(a.v) == std::get<Number>(b.v);  // exact; +0 == -0
    case Value::Kind::String:
      return std::get<std::string>(a.v) == std::get<std::string>(b.v);
    case Value::Kind::Bytes:
      return std::get<Bytes>(a.v) == std::get<Bytes>(b.v);
    case Value::Kind::List: {
      const auto& la = std::get<ValueList>(a.v);
      const auto& lb = std::get<ValueList>(b.v);
      if (la.size() != lb.size()) return false;
      for (size_t i = 0; i < la.size(); ++i) {
        if (!deepEqual(la[i], lb[i])) return false;
      }
      return true;
    }
    case Value::Kind::Map:
      return mapsEqual(std::get<ValueMap>(a.v), std::get<ValueMap>(b.v));
    case Value::Kind::StringSet:
      return std::get<StringSet>(a.v) == std::get<StringSet>(b.v);
    case Value::Kind::NumberSet:
      return std::get<NumberSet>(a.v) == std::get<NumberSet>(b.v);
    case Value::Kind::BinarySet:
      return std::get<BinarySet>(a.v) == std::get<BinarySet>(b.v);
  }
  return false;
}

bool deepEqual(const ValueMap& a, const ValueMap& b) {
  return mapsEqual(a, b);
}

}  // namespace quorlet
