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

void appendNumber(std::string& out, const Number& number) {
  const double nearest = number.nearest();
  if (number.isShortestOfDouble()) {
    if (std::isnan(nearest)) {
      out += "NaN";
      return;
    }
    if (std::isinf(nearest)) {
      out += nearest > 0 ? "+Inf" : "-Inf";
      return;
    }
    // Whole numbers below a million are the common case and print as plain integers.
    if (std::abs(nearest) < 1e6 && nearest == std::trunc(nearest) && nearest != 0) {
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(nearest)).ptr);
      return;
    }
  }

  char scratch[32];
  appendDecimal(out, DecimalForm::of(number, scratch), kTextNotation);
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
      appendNumber(out, std::get<Number>(value.v));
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
                     [&](const Number& item) { appendNumber(out, item); });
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
