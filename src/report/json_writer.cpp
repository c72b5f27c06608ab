#include "report/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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
  const DecimalForm form = DecimalForm::of(number, scratch);
  if (form.negative) out.push_back('-');
  const std::string_view digits = form.digits;
  if (digits.empty()) {
    out.push_back('0');
    return {};
  }
  const int64_t exponent = form.exponent;
  if (exponent >= -6 && exponent <= 20) {
    // Plain notation, from 1e-6 up to (not including) 1e21. Digits beyond the number's own are
    // zeros, never the exact binary value's (1.2345678901234568e20 is 123456789012345680000).
    if (exponent >= 0) {
      const size_t whole = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out.append(digits);
        out.append(whole - digits.size(), '0');
      } else {
        out.append(digits.substr(0, whole));
        out.push_back('.');
        out.append(digits.substr(whole));
      }
    } else {
      out.append("0.");
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits);
    }
    return {};
  }
  // d[.ddd]e(+|-)X...: a positive exponent has at least two digits (1e+21), a negative one none
  // to spare (1e-7, 1e-10).
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits.substr(1));
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  const uint64_t magnitude = exponent < 0 ? 0 - static_cast<uint64_t>(exponent) : exponent;
  if (exponent > 0 && magnitude < 10) out.push_back('0');
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, magnitude).ptr);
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
