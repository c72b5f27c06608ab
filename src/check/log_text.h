#pragma once

// Texts that appear in log lines of the checking engine, rendered only when the line is printed.

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "check/key_schema.h"
#include "dynamo/attribute_value.h"

struct RawKeyText {
  const AttributeMap* key;
};

struct KeySchemaText {
  const std::vector<KeySchemaElement>* keySchema;
};

template <>
struct fmt::formatter<RawKeyText> : fmt::formatter<std::string_view> {
  auto format(const RawKeyText& text, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(renderAttributeMap(*text.key), ctx);
  }
};

template <>
struct fmt::formatter<KeySchemaText> : fmt::formatter<std::string_view> {
  auto format(const KeySchemaText& text, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(renderKeySchema(*text.keySchema), ctx);
  }
};
