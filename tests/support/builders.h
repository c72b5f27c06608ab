#pragma once

// Short constructors for wire attribute values (wire_builders.h) and generic values, so that test
// tables read like the data they describe.

#include <string>
#include <utility>
#include <vector>

#include "support/wire_builders.h"
#include "value/value.h"

namespace quorlet::build {

inline Value null() {
  return Value{};
}
inline Value boolean(bool b) {
  return Value{b};
}
inline Value num(double d) {
  return Value{d};
}
inline Value str(std::string s) {
  return Value{std::move(s)};
}
inline Value bytes(std::string b) {
  return Value{Bytes{std::move(b)}};
}
inline Value list(std::vector<Value> l) {
  return Value{std::move(l)};
}
inline Value map(ValueMap m) {
  return Value{std::move(m)};
}
inline Value stringSet(std::vector<std::string> s) {
  return Value{StringSet{std::move(s)}};
}
inline Value numberSet(std::vector<double> s) {
  return Value{NumberSet{{s.begin(), s.end()}}};
}
inline Value binarySet(std::vector<std::string> s) {
  return Value{BinarySet{std::move(s)}};
}

}  // namespace quorlet::build
