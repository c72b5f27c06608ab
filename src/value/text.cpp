#include "value/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace quorlet {

namespace {

void appendBytes(std::string& out, std::string_view bytes) {
  out += '[';
  bool first = true;
  for (unsigned char byte : bytes) {
    if (!first) out += ' ';
    first = false;
    char buf[4];
    auto end = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(byte)).ptr;
    out.append(buf, end);
  }
  out += ']';
}

template <typename T, typename Append>
void appendSequence(std::string& out, const std::vector<T>& items, Append append) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ' ';
    first = false;
    append(item);
  }
  out += ']';
}

void appendNumber(std::string& out, double number) {
  if (std::isnan(number)) {
    out += "NaN";
    return;
  }
  if (std::isinf(number)) {
    out += number > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (number == 0) {
    out += std::signbit(number) ? "-0" : "0";
    return;
  }
  char buf[40];
  // Whole numbers below a million are the common case and print as plain integers.
  if (std::abs(number) < 1e6 && number == std::trunc(number)) {
    auto end = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(number)).ptr;
    out.append(buf, end);
    return;
  }

  // The shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX[X].
  const char* end = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific).ptr;
  const char* p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[20];
  int count = 0;
  while (*p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);

  if (negative) out += '-';
  if (exponent < -4 || exponent >= 6) {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits + 1, count - 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    char expBuf[8];
    auto expEnd = std::to_chars(expBuf, expBuf + sizeof expBuf, magnitude).ptr;
    out.append(expBuf, expEnd);
  } else if (exponent >= 0) {
    const int whole = exponent + 1;
    if (count <= whole) {
      out.append(digits, count);
      out.append(whole - count, '0');
    } else {
      out.append(digits, whole);
      out += '.';
      out.append(digits + whole, count - whole);
    }
  } else {
    out += "0.";
    out.append(-exponent - 1, '0');
    out.append(digits, count);
  }
}

}  // namespace

void appendDefaultText(std::string& out, const ValueMap& map) {
  out += "map[";
  bool first = true;
  for (const auto& [name, value] : map) {
    if (!first) out += ' ';
    first = false;
    out += name;
    out += ':';
    appendDefaultText(out, value);
  }
  out += ']';
}

void appendDefaultText(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      out += "<nil>";
      break;
    case Value::Kind::Bool:
      out += std::get<bool>(value.v) ? "true" : "false";
      break;
    case Value::Kind::Number:
      appendNumber(out, std::get<double>(value.v));
      break;
    case Value::Kind::String:
      out += std::get<std::string>(value.v);
      break;
    case Value::Kind::Bytes:
      appendBytes(out, std::get<Bytes>(value.v).data);
      break;
    case Value::Kind::List:
      appendSequence(out, std::get<ValueList>(value.v),
                     [&](const Value& element) { appendDefaultText(out, element); });
      break;
    case Value::Kind::Map:
      appendDefaultText(out, std::get<ValueMap>(value.v));
      break;
    case Value::Kind::StringSet:
      appendSequence(out, std::get<StringSet>(value.v).items,
                     [&](const std::string& item) { out += item; });
      break;
    case Value::Kind::NumberSet:
      appendSequence(out, std::get<NumberSet>(value.v).items,
                     [&](double item) { appendNumber(out, item); });
      break;
    case Value::Kind::BinarySet:
      appendSequence(out, std::get<BinarySet>(value.v).items,
                     [&](const std::string& item) { appendBytes(out, item); });
      break;
  }
}

std::string defaultText(const Value& value) {
  std::string out;
  appendDefaultText(out, value);
  return out;
}

std::string defaultText(const ValueMap& map) {
  std::string out;
  appendDefaultText(out, map);
  return out;
}

}  // namespace quorlet
