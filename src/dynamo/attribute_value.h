#pragma once

// The wire form of DynamoDB items: an attribute value with its ten optional members, exactly as
// the service sent it. A member that the response carried is present even when its content is
// empty. Numbers keep their decimal text and binaries their bytes, so a key taken from a Scan page
// goes back to GetItem unchanged.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorlet {

struct AttributeValue;
struct Attribute;

// Attribute name to attribute value, in the order the response listed them. Items carry few
// attributes, so lookups by name are linear scans.
using AttributeMap = std::vector<Attribute>;

struct AttributeValue {
  // Named after the wire's members: S, N, B, BOOL, NULL, M, L, SS, NS and BS.
  std::optional<std::string> s;
  std::optional<std::string> n;  // decimal text as sent, never converted
  std::optional<std::string> b;  // raw bytes (base64-decoded)
  std::optional<bool> boolean;
  std::optional<bool> null;
  std::optional<AttributeMap> m;
  std::optional<std::vector<AttributeValue>> l;
  std::optional<std::vector<std::string>> ss;
  std::optional<std::vector<std::string>> ns;
  std::optional<std::vector<std::string>> bs;  // raw bytes of each member

  bool operator==(const AttributeValue&) const = default;
};

// One entry of an AttributeMap, shaped like std::pair (first, second), which cannot hold a type
// that is still incomplete where the map is declared.
struct Attribute {
  std::string first;
  AttributeValue second;

  bool operator==(const Attribute&) const = default;
};

// The value stored under `name`, or nullptr.
const AttributeValue* findAttribute(const AttributeMap& map, std::string_view name);

// A text rendering of an attribute map that shows every attribute's name, member type and value,
// used in debug lines and in the "_raw" key of records whose key could not be decoded.
std::string renderAttributeMap(const AttributeMap& map);

}  // namespace quorlet
