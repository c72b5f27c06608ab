#pragma once

// The generic value model into which items are decoded: ten kinds, kept distinct until
// normalisation turns every set into a list. A decoded value owns all of its parts.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "value/number.h"

namespace quorlet {

struct Value;

using ValueList = std::vector<Value>;
// Names in ascending byte order, which is the order of every text form and of the report.
using ValueMap = std::map<std::string, Value, std::less<>>;

struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};
struct StringSet {
  std::vector<std::string> items;
  bool operator==(const StringSet&) const = default;
};
struct NumberSet {
  std::vector<Number> items;
  bool operator==(const NumberSet&) const = default;
};
struct BinarySet {
  std::vector<std::string> items;
  bool operator==(const BinarySet&) const = default;
};

struct Value {
  enum class Kind : uint8_t {
    Null,
    Bool,
    Number,
    String,
    Bytes,
    List,
    Map,
    StringSet,
    NumberSet,
    BinarySet
  };

  // The alternatives are in the order of Kind.
  std::variant<std::monostate, bool, Number, std::string, Bytes, ValueList, ValueMap, StringSet,
               NumberSet, BinarySet>
      v;

  Kind kind() const { return static_cast<Kind>(v.index()); }
};

}  // namespace quorlet
