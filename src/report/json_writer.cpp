#include "report/json_writer.h"

#include <cmath>

#include "common/base64.h"
#include "common/json_string.h"

namespace quorlet {

Status appendJsonNumber(std::string& out, const Number& number) {
  const double x = number.nearest();
  if (number.isShortestOfDouble() && !std::isfinite(x)) {
    return fail(ErrorCode::InvalidInput, std::isnan(x) ? "json: unsupported value: NaN"
                                                       : (x > 0 ? "json: unsupported value: +Inf"
                                                                : "json: unsupported value: -Inf"));
  }
  char scratch[32];
  appendDecimal(out, DecimalForm::of(number, scratch), kJsonNotation);
  return {};
}

namespace {

void appendBase64String(std::string& out, std::string_view bytes) {
  out.push_back('"');
  appendBase64(out, bytes);
  out.push_back('"');
}

struct ValueEncoder {
  std::string& out;

  Status operator()(std::monostate) {
    out.append("null");
    return {};
  }
  Status operator()(bool b) {
    out.append(b ? "true" : "false");
    return {};
  }
  Status operator()(const Number& n) { return appendJsonNumber(out, n); }
  Status operator()(const std::string& s) {
    appendJsonStringHtmlSafe(out, s);
    return {};
  }
  Status operator()(const Bytes& b) {
    appendBase64String(out, b.data);
    return {};
  }
  Status operator()(const ValueList& list) {
    out.push_back('[');
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out.push_back(',');
      if (auto st = appendJsonValue(out, list[i]); !st) return st;
    }
    out.push_back(']');
    return {};
  }
  Status operator()(const ValueMap& map) { return appendJsonMap(out, map); }
  Status operator()(const StringSet& set) {
    out.push_back('[');
    for (size_t i = 0; i < set.items.size(); ++i) {
      if (i) out.push_back(',');
      appendJsonStringHtmlSafe(out, set.items[i]);
    }
    out.push_back(']');
    return {};
  }
  Status operator()(const NumberSet& set) {
    out.push_back('[');
    for (size_t i = 0; i < set.items.size(); ++i) {
      if (i) out.push_back(',');
      if (auto st = appendJsonNumber(out, set.items[i]); !st) return st;
    }
    out.push_back(']');
    return {};
  }
  Status operator()(const BinarySet& set) {
    out.push_back('[');
    for (size_t i = 0; i < set.items.size(); ++i) {
      if (i) out.push_back(',');
      appendBase64String(out, set.items[i]);
    }
    out.push_back(']');
    return {};
  }
};

}  // namespace

Status appendJsonValue(std::string& out, const Value& value) {
  return std::visit(ValueEncoder{out}, value.v);
}

Status appendJsonMap(std::string& out, const ValueMap& map) {
  // ValueMap keeps its names in byte order already, which is the order the report needs.
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : map) {
    if (!first) out.push_back(',');
    first = false;
    appendJsonStringHtmlSafe(out, name);
    out.push_back(':');
    if (auto st = appendJsonValue(out, value); !st) return st;
  }
  out.push_back('}');
  return {};
}

}  // namespace quorlet
