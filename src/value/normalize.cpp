#include "value/normalize.h"

#include <utility>

namespace quorlet {

namespace {

// Each member is built in its slot, which spares a moved temporary per member.
template <typename Member, typename T>
Value listOf(const std::vector<T>& items) {
  Value out;
  auto& list = out.v.emplace<ValueList>(items.size());
  for (size_t i = 0; i < items.size(); ++i) list[i].v.template emplace<Member>(items[i]);
  return out;
}

}  // namespace

Value convertToMap(const Value& data) {
  switch (data.kind()) {
    case Value::Kind::Map:
      return Value{convertToMap(std::get<ValueMap>(data.v))};
    case Value::Kind::List: {
      const auto& in = std::get<ValueList>(data.v);
      ValueList out;
      out.reserve(in.size());
      for (const auto& element : in) out.push_back(convertToMap(element));
      return Value{std::move(out)};
    }
    case Value::Kind::StringSet:
      return listOf<std::string>(std::get<StringSet>(data.v).items);
    case Value::Kind::NumberSet:
      return listOf<Number>(std::get<NumberSet>(data.v).items);
    case Value::Kind::BinarySet:
      return listOf<Bytes>(std::get<BinarySet>(data.v).items);
    default:
      // Null, booleans, numbers, strings and bytes (bytes are never split into elements).
      return data;
  }
}

ValueMap convertToMap(const ValueMap& data) {
  ValueMap out;
  for (const auto& [name, value] : data) out.emplace_hint(out.end(), name, convertToMap(value));
  return out;
}

}  // namespace quorlet
