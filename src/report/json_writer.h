#pragma once

// The report's JSON encoder. It is the project's own because the report's form is fixed byte for
// byte and no JSON library writes exactly this form: compact, texts escaped by
// appendJsonStringHtmlSafe (common/json_string.h), numbers in their exact digits with plain
// notation from 1e-6 up to (not including) 1e21, and bytes as standard base64. Every
// function appends to `out`; nothing is indented.

#include <string>
#include <string_view>

#include "common/error.h"
#include "value/value.h"

namespace quorlet {

// A number: the shortest round-trip digits of its double, or its own digits when those differ
// from its value (Number). A value that is not finite has no JSON form: fails, and `out` is left
// unchanged.
Status appendJsonNumber(std::string& out, const Number& number);

// A generic value: sets become arrays, bytes base64 texts, maps objects in key byte order.
// Fails on a number that is not finite; `out` then holds a partial text.
Status appendJsonValue(std::string& out, const Value& value);
Status appendJsonMap(std::string& out, const ValueMap& map);

}  // namespace quorlet
