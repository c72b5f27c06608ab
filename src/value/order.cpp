/*
 * Defines a total order on values by kind first and then by contents, with -1, 0 or 1 as the
 * result. compareOrder picks the comparison for the shared kind, and lists and maps call back into
 * it for their nested values. sortedList falls back on it when two elements have the same text, so
 * a change here changes the order of such ties.
 */
#include <string>
#include <vector>

#include "value/compare.h"
#include "value/text.h"

namespace quorlet {

namespace {

template <typename T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Numbers are ordered by their text, which is a function of the exact value, but for the sign
// of zero: -0 and 0 are equal numbers and must not be told apart here.
std::string orderText(const Number& number) {
  std::string text = defaultText(Value{number});
  if (text == "-0") text = "0";
  return text;
}

// Exact equality comes first and spares building two texts. Unequal numbers follow byte order, not
// magnitude: 10 comes before 9 because '1' is below '9'.
int compareNumbers(const Number& a, const Number& b) {
  return a == b ? 0 : threeWay(orderText(a), orderText(b));
}

// Element by element, then the shorter first.
template <typename T, typename Compare>
int compareSequences(const std::vector<T>& a, const std::vector<T>& b, Compare compare) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (int c = compare(a[i], b[i]); c != 0) return c;
  }
  return threeWay(a.size(), b.size());
}

// The first differing entry decides, its name before its value; size counts only when one map is a
// prefix of the other. So {b:1} comes after {a:1, c:1} although it is shorter.
int compareMaps(const ValueMap& a, const ValueMap& b) {
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    // string::compare promises only a sign, so the result is reduced to -1 or 1 like the others.
    if (int c = ia->first.compare(ib->first); c != 0) return c < 0 ? -1 : 1;
    if (int c = compareOrder(ia->second, ib->second); c != 0) return c;
  }
  return threeWay(a.size(), b.size());
}

}  // namespace

int compareOrder(const Value& a, const Value& b) {
  // Kinds rank in the order Kind declares them, so the number 1 comes before the string "1". Past
  // this line both values hold the same alternative, which every std::get below relies on.
  if (a.kind() != b.kind()) return threeWay(a.kind(), b.kind());
  switch (a.kind()) {
    case Value::Kind::Null:
      return 0;
    case Value::Kind::Bool:
      return threeWay(std::get<bool>(a.v), std::get<bool>(b.v));
    case Value::Kind::Number:
      return compareNumbers(std::get<Number>(a.v), std::get<Number>(b.v));
    case Value::Kind::String:
      return threeWay(std::get<std::string>(a.v), std::get<std::string>(b.v));
    case Value::Kind::Bytes:
      return threeWay(std::get<Bytes>(a.v).data, std::get<Bytes>(b.v).data);
    case Value::Kind::List:
      return compareSequences(std::get<ValueList>(a.v), std::get<ValueList>(b.v), compareOrder);
    case Value::Kind::Map:
      return compareMaps(std::get<ValueMap>(a.v), std::get<ValueMap>(b.v));
    case Value::Kind::StringSet:
      return compareSequences(std::get<StringSet>(a.v).items, std::get<StringSet>(b.v).items,
                              threeWay<std::string>);
    case Value::Kind::NumberSet:
      return compareSequences(std::get<NumberSet>(a.v).items, std::get<NumberSet>(b.v).items,
                              compareNumbers);
    case Value::Kind::BinarySet:
      return compareSequences(std::get<BinarySet>(a.v).items, std::get<BinarySet>(b.v).items,
                              threeWay<std::string>);
  }
  return 0;
}

}  // namespace quorlet
