#include "report/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/base64.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes below 0x80 that can be copied as they are.
constexpr std::array<bool, 128> makeSafeTable() {
  std::array<bool, 128> safe{};
  for (int c = 0x20; c < 0x80; ++c) safe[c] = true;
  safe['"'] = false;
  safe['\\'] = false;
  safe['<'] = false;
  safe['>'] = false;
  safe['&'] = false;
  return safe;
}
constexpr std::array<bool, 128> kSafe = makeSafeTable();

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Non-zero when some byte of x equals b.
constexpr uint64_t hasByte(uint64_t x, unsigned char b) {
  uint64_t y = x ^ (kOnes * b);
  return (y - kOnes) & ~y & kHighs;
}

// True when all eight bytes at p can be copied unchanged: plain ASCII from 0x20, and none of
// " \\ < > &. Most item text is like this, so it is checked a word at a time.
bool eightSafe(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  uint64_t bad = (x & kHighs) | ((x - kOnes * 0x20) & ~x & kHighs) | hasByte(x, '"') |
                 hasByte(x, '\\') | hasByte(x, '<') | hasByte(x, '>') | hasByte(x, '&');
  return bad == 0;
}

// Length of the valid UTF-8 sequence starting at s[i] (2 to 4), or 0 when s[i] does not begin
// one: overlong forms, surrogates, code points above U+10FFFF and cut-off sequences are invalid.
size_t validSequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  size_t left = s.size() - i;
  auto cont = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    unsigned char c1 = at(i + 1);
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return c1 >= lo && c1 <= hi && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    unsigned char c1 = at(i + 1);
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return c1 >= lo && c1 <= hi && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < s.size()) {
    if (s.size() - i >= 8 && eightSafe(s.data() + i)) {
      i += 8;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kSafe[c]) {
        ++i;
        continue;
      }
      out.append(s.data() + start, i - start);
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    size_t n = validSequenceLength(s, i);
    if (n == 0) {
      out.append(s.data() + start, i - start);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8/A9) end lines in JavaScript, so they are escaped.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out.append(s.data() + start, i - start);
      out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
}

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
    appendJsonString(out, s);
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
      appendJsonString(out, set.items[i]);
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
    appendJsonString(out, name);
    out.push_back(':');
    if (auto st = appendJsonValue(out, value); !st) return st;
  }
  out.push_back('}');
  return {};
}
