#include "value/diff_text.h"

#include <string>

#include "value/compare.h"
#include "value/text.h"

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

std::string formatValue(const Value& v) {
  std::string out;
  appendFormatValue(out, v);
  return out;
}

std::string formatSlice(const ValueList& s) {
  std::string out;
  appendFormatSlice(out, s);
  return out;
}

std::string formatMap(const ValueMap& m) {
  std::string out;
  appendFormatMap(out, m);
  return out;
}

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

std::string generateSimpleDiff(const ValueMap& source, const ValueMap& target) {
  std::string out;
  // Both maps are ordered by name: walk them together to visit the union in ascending order.
  auto is = source.begin();
  auto it = target.begin();
  while (is != source.end() || it != target.end()) {
    if (is == source.end() || (it != target.end() && it->first < is->first)) {
      appendMissingInSource(out, it->first, it->second);
      ++it;
    } else if (it == target.end() || is->first < it->first) {
      appendMissingInTarget(out, is->first, is->second);
      ++is;
    } else {
      if (!deepEqual(is->second, it->second)) {
        appendChanged(out, is->first, is->second, it->second);
      }
      ++is;
      ++it;
    }
  }
  return out;
}
