#pragma once

// Appending forms of the difference-text pieces, so that one entry is built in one buffer.

#include <string>
#include <string_view>

#include "value/value.h"

namespace quorlet {

// One difference entry each, preceded by "; " when `out` already holds one. Strings are quoted,
// lists show their elements in these forms, maps their values in the default text form.
void appendMissingInSource(std::string& out, std::string_view name, const Value& target);
void appendMissingInTarget(std::string& out, std::string_view name, const Value& source);
void appendChanged(std::string& out, std::string_view name, const Value& source,
                   const Value& target);

}  // namespace quorlet
