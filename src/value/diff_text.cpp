#include "value/diff_text.h"

#include <string>

#include "value/compare.h"
#include "value/text.h"

namespace quorlet {
namespace {

void appendFormatSlice(std::string& out, const ValueList& s);
void appendFormatMap(std::string& out, const ValueMap& m);

void appendFormatValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      break;
    case Value::Kind::String:
      appendQuoted(out, std::get<std::string>(v.v));
      break;
    case Value::Kind::Map:
      appendFormatMap(out, std::get<ValueMap>(v.v));
      break;
    case Value::Kind::List:
      appendFormatSlice(out, std::get<ValueList>(v.v));
      break;
    default:
      appendDefaultText(out, v);
  }
}

void appendFormatSlice(std::string& out, const ValueList& s) {
  out += '[';
  bool first = true;
  for (const auto& element : s) {
    if (!first) out += ", ";
    first = false;
    appendFormatValue(out, element);
  }
  out += ']';
}

void appendFormatMap(std::string& out, const ValueMap& m) {
  // Entries in ascending name order, values in their default text form (strings raw).
  out += '{';
  bool first = true;
  for (const auto& [name, value] : m) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += ':';
    appendDefaultText(out, value);
  }
  out += '}';
}
}  // namespace

void appendMissingInSource(std::string& out, std::string_view name, const Value& target) {
  if (!out.empty()) out += "; ";
  out += name;
  out += ": (missing in source) -> ";
  appendFormatValue(out, target);
}

void appendMissingInTarget(std::string& out, std::string_view name, const Value& source) {
  if (!out.empty()) out += "; ";
  out += name;
  out += ": ";
  appendFormatValue(out, source);
  out += " -> (missing in target)";
}

void appendChanged(std::string& out, std::string_view name, const Value& source,
                   const Value& target) {
  if (!out.empty()) out += "; ";
  out += name;
  out += ": ";
  appendFormatValue(out, source);
  out += " -> ";
  appendFormatValue(out, target);
}

}  // namespace quorlet
