#include "report/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/base64.h"
#include "common/json_string.h"

namespace quorlet {

Status appendJsonNumber(std::string& out, double x) {
  if (!std::isfinite(x)) {
    return fail(std::isnan(x)
                    ? "json: unsupported value: NaN"
                    : (x > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
  }
  char buf[64];
  // Shortest round-trip digits, as d.ddde±XX.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  size_t n = static_cast<size_t>(r.ptr - buf);
  double a = std::fabs(x);
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    // Plain notation from the same digits; digits beyond the shortest ones are zeros, never the
    // exact binary value's (1.2345678901234568e20 is 123456789012345680000).
    std::string_view text(buf, n);
    size_t e = text.find('e');
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + n, exponent);
    std::string_view mantissa = text.substr(0, e);
    if (mantissa.front() == '-') {
      out.push_back('-');
      mantissa.remove_prefix(1);
    }
    char digits[32];
    size_t count = 0;
    for (char c : mantissa) {
      if (c != '.') digits[count++] = c;
    }
    if (a == 0) {
      out.push_back('0');
    } else if (exponent >= 0) {
      size_t whole = static_cast<size_t>(exponent) + 1;
      if (count <= whole) {
        out.append(digits, count);
        out.append(whole - count, '0');
      } else {
        out.append(digits, whole);
        out.push_back('.');
        out.append(digits + whole, count - whole);
      }
    } else {
      out.append("0.");
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits, count);
    }
    return {};
  }
  // A two-digit negative exponent loses its leading zero: 1e-07 becomes 1e-7, 1e-10 stays.
  if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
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
  Status operator()(double d) { return appendJsonNumber(out, d); }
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
