#pragma once

// Appending forms of the difference-text pieces, so that one entry is built in one buffer.

#include <string>
#include <string_view>

#include "value/value.h"

void appendFormatValue(std::string& out, const Value& v);
void appendFormatSlice(std::string& out, const ValueList& s);
void appendFormatMap(std::string& out, const ValueMap& m);

// One difference entry each, preceded by "; " when `out` already holds one.
void appendMissingInSource(std::string& out, std::string_view name, const Value& target);
void appendMissingInTarget(std::string& out, std::string_view name, const Value& source);
void appendChanged(std::string& out, std::string_view name, const Value& source,
                   const Value& target);
