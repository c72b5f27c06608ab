#pragma once

// Short constructors for wire attribute values, so that test tables read like the data they
// describe. (builders.h adds the generic values.)

#include <string>
#include <utility>
#include <vector>

#include "dynamo/attribute_value.h"

namespace quorlet::build {

inline AttributeValue S(std::string s) {
  AttributeValue a;
  a.emplaceS() = std::move(s);
  return a;
}
inline AttributeValue N(std::string n) {
  AttributeValue a;
  a.emplaceN() = std::move(n);
  return a;
}
inline AttributeValue B(std::string b) {
  AttributeValue a;
  a.emplaceB() = std::move(b);
  return a;
}
inline AttributeValue BOOL(bool b) {
  AttributeValue a;
  a.emplaceBool() = b;
  return a;
}
inline AttributeValue NUL(bool b) {
  AttributeValue a;
  a.emplaceNull() = b;
  return a;
}
inline AttributeValue M(AttributeMap m) {
  AttributeValue a;
  a.emplaceM() = std::move(m);
  return a;
}
inline AttributeValue L(std::vector<AttributeValue> l) {
  AttributeValue a;
  a.emplaceL() = std::move(l);
  return a;
}
inline AttributeValue SS(std::vector<std::string> s) {
  AttributeValue a;
  a.emplaceSS() = std::move(s);
  return a;
}
inline AttributeValue NS(std::vector<std::string> s) {
  AttributeValue a;
  a.emplaceNS() = std::move(s);
  return a;
}
inline AttributeValue BS(std::vector<std::string> s) {
  AttributeValue a;
  a.emplaceBS() = std::move(s);
  return a;
}

}  // namespace quorlet::build
