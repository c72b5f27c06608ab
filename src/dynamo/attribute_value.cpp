#include "dynamo/attribute_value.h"

#include <string_view>

#include "common/base64.h"
#include "common/json_string.h"

namespace quorlet {

AttributeValue::AttributeValue(const AttributeValue& other)
    : payload_(other.payload_),
      member_(other.member_),
      more_(other.more_ ? std::make_unique<AttributeValue>(*other.more_) : nullptr) {}

AttributeValue& AttributeValue::operator=(const AttributeValue& other) {
  if (this != &other) *this = AttributeValue(other);
  return *this;
}

namespace {

template <typename T>
bool sameMember(const T* a, const T* b) {
  return a == nullptr ? b == nullptr : b != nullptr && *a == *b;
}

}  // namespace

bool operator==(const AttributeValue& a, const AttributeValue& b) {
  if (!a.more_ && !b.more_) {
    if (a.empty() || b.empty()) return a.empty() == b.empty();
    return a.member_ == b.member_ && a.payload_ == b.payload_;
  }
  // Several members: the same set, whatever order they came in.
  return sameMember(a.s(), b.s()) && sameMember(a.n(), b.n()) && sameMember(a.b(), b.b()) &&
         sameMember(a.boolean(), b.boolean()) && sameMember(a.null(), b.null()) &&
         sameMember(a.m(), b.m()) && sameMember(a.l(), b.l()) && sameMember(a.ss(), b.ss()) &&
         sameMember(a.ns(), b.ns()) && sameMember(a.bs(), b.bs());
}

const AttributeValue* findAttribute(const AttributeMap& map, std::string_view name) {
  for (const auto& [attrName, value] : map) {
    if (attrName == name) return &value;
  }
  return nullptr;
}

bool holdsKey(const AttributeMap& item, const AttributeMap& key) {
  for (const auto& [name, value] : key) {
    const AttributeValue* found = findAttribute(item, name);
    if (!found || !(*found == value)) return false;
  }
  return true;
}

namespace {

void appendQuotedBase64(std::string& out, std::string_view bytes) {
  std::string encoded;
  appendBase64(encoded, bytes);
  appendQuotedBytes(out, encoded);
}

template <typename F>
void appendList(std::string& out, const std::vector<std::string>& items, F appendItem) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    appendItem(out, items[i]);
  }
  out += ']';
}

void appendValue(std::string& out, const AttributeValue& v);

void appendMap(std::string& out, const AttributeMap& map) {
  out += '{';
  bool first = true;
  for (const auto& [name, value] : map) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += ": ";
    appendValue(out, value);
  }
  out += '}';
}

// Shows every member the value carries, in the wire's member names.
void appendValue(std::string& out, const AttributeValue& v) {
  out += '{';
  bool first = true;
  auto member = [&](const char* name) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += ": ";
  };
  if (auto s = v.s()) member("S"), appendQuotedBytes(out, *s);
  if (auto n = v.n()) member("N"), appendQuotedBytes(out, *n);
  if (auto b = v.b()) member("B"), appendQuotedBase64(out, *b);
  if (auto flag = v.boolean()) member("BOOL"), out += *flag ? "true" : "false";
  if (auto flag = v.null()) member("NULL"), out += *flag ? "true" : "false";
  if (auto m = v.m()) member("M"), appendMap(out, *m);
  if (auto l = v.l()) {
    member("L");
    out += '[';
    for (size_t i = 0; i < l->size(); ++i) {
      if (i) out += ", ";
      appendValue(out, (*l)[i]);
    }
    out += ']';
  }
  if (auto ss = v.ss()) member("SS"), appendList(out, *ss, appendQuotedBytes);
  if (auto ns = v.ns()) member("NS"), appendList(out, *ns, appendQuotedBytes);
  if (auto bs = v.bs()) member("BS"), appendList(out, *bs, appendQuotedBase64);
  out += '}';
}

}  // namespace

std::string renderAttributeMap(const AttributeMap& map) {
  std::string out;
  appendMap(out, map);
  return out;
}

}  // namespace quorlet
