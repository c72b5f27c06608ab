#pragma once

// Texts that appear in log lines of the checking engine, rendered only when the line is printed.

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "dynamo/attribute_value.h"
#include "dynamo/key_schema.h"

namespace quorlet {

struct RawKeyText {
  const AttributeMap* key;
};

struct KeySchemaText {
  const std::vector<KeySchemaElement>* keySchema;
};

}  // namespace quorlet

template <>
struct fmt::formatter<quorlet::RawKeyText> : fmt::formatter<std::string_view> {
  auto format(const quorlet::RawKeyText& text, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quorlet::renderAttributeMap(*text.key), ctx);
  }
};

template <>
struct fmt::formatter<quorlet::KeySchemaText> : fmt::formatter<std::string_view> {
  auto format(const quorlet::KeySchemaText& text, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quorlet::renderKeySchema(*text.keySchema), ctx);
  }
};
