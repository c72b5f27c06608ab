#pragma once

// The two text forms of generic values: the default form ("%v") and the quoted form of a string
// ("%q").

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "value/value.h"

// Default text form of a value: <nil>, true, 1e+06, [a 1 true], map[a:<nil> b:x y], [104 105]...
std::string defaultText(const Value& value);
std::string defaultText(const ValueMap& map);
void appendDefaultText(std::string& out, const Value& value);
void appendDefaultText(std::string& out, const ValueMap& map);

// Default text form of a number: shortest round-trip digits, exponent form when the decimal
// exponent is below -4 or at least 6.
std::string formatNumber(double number);
void appendNumber(std::string& out, double number);

// Quoted form: "a\"b", control characters escaped, non-printable characters as \u or \U,
// invalid UTF-8 bytes as \x.
std::string quoteString(std::string_view text);
void appendQuoted(std::string& out, std::string_view text);

template <>
struct fmt::formatter<Value> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const Value& value, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(defaultText(value), ctx);
  }
};

template <>
struct fmt::formatter<ValueMap> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const ValueMap& map, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(defaultText(map), ctx);
  }
};
