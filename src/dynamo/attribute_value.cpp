#include "dynamo/attribute_value.h"

#include <string_view>

#include "common/base64.h"

namespace quorlet {

const AttributeValue* findAttribute(const AttributeMap& map, std::string_view name) {
  for (const auto& [attrName, value] : map) {
    if (attrName == name) return &value;
  }
  return nullptr;
}

namespace {

void appendHexEscapedQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void appendQuotedBase64(std::string& out, std::string_view bytes) {
  std::string encoded;
  appendBase64(encoded, bytes);
  appendHexEscapedQuoted(out, encoded);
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
  if (v.s) member("S"), appendHexEscapedQuoted(out, *v.s);
  if (v.n) member("N"), appendHexEscapedQuoted(out, *v.n);
  if (v.b) member("B"), appendQuotedBase64(out, *v.b);
  if (v.boolean) member("BOOL"), out += *v.boolean ? "true" : "false";
  if (v.null) member("NULL"), out += *v.null ? "true" : "false";
  if (v.m) member("M"), appendMap(out, *v.m);
  if (v.l) {
    member("L");
    out += '[';
    for (size_t i = 0; i < v.l->size(); ++i) {
      if (i) out += ", ";
      appendValue(out, (*v.l)[i]);
    }
    out += ']';
  }
  if (v.ss) member("SS"), appendList(out, *v.ss, appendHexEscapedQuoted);
  if (v.ns) member("NS"), appendList(out, *v.ns, appendHexEscapedQuoted);
  if (v.bs) member("BS"), appendList(out, *v.bs, appendQuotedBase64);
  out += '}';
}

}  // namespace

std::string renderAttributeMap(const AttributeMap& map) {
  std::string out;
  appendMap(out, map);
  return out;
}

}  // namespace quorlet
