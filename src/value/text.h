#pragma once

// The two text forms of generic values: the default form ("%v") and the quoted form of a string
// ("%q").

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "value/value.h"

namespace quorlet {

// Default text form of a value: <nil>, true, 1e+06, [a 1 true], map[a:<nil> b:x y], [104 105]...
// A number has the shortest round-trip digits of its double, or its own digits when those differ
// from its value (Number), in exponent form when the decimal exponent is below -4 or at least 6:
// 1e+06, 123456, 1e-05, 0.0001, 1.2345678901234567891e+19.
std::string defaultText(const Value& value);
std::string defaultText(const ValueMap& map);
void appendDefaultText(std::string& out, const Value& value);
void appendDefaultText(std::string& out, const ValueMap& map);

// Quoted form (appendQuotedText in common/json_string.h with the printable code points of
// Unicode): "a\"b", control characters escaped, non-printable characters as \u or \U,
// invalid UTF-8 bytes as \x.
std::string quoteString(std::string_view text);
void appendQuoted(std::string& out, std::string_view text);

}  // namespace quorlet

template <>
struct fmt::formatter<quorlet::Value> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const quorlet::Value& value, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(quorlet::defaultText(value), ctx);
  }
};

template <>
struct fmt::formatter<quorlet::ValueMap> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const quorlet::ValueMap& map, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(quorlet::defaultText(map), ctx);
  }
};
