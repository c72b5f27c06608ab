#include "config/load.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/file.h"
#include "config/option_table.h"
#include "config/toml_precheck.h"

namespace quorlet {
namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The file's entry for `key`: the exact key if present, otherwise one that differs only in
// letter case (the one written last, as a later key overrides an earlier one).
struct Found {
  std::string_view name;
  const toml::node* node = nullptr;
};

Found lookup(const toml::table& table, std::string_view key) {
  if (const toml::node* exact = table.get(key)) return {key, exact};
  Found found;
  for (const auto& [name, node] : table) {
    if (!sameIgnoringCase(name.str(), key)) continue;
    if (found.node == nullptr || found.node->source().begin < node.source().begin) {
      found = {name.str(), &node};
    }
  }
  return found;
}

const char* typeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "datetime";
    default:
      return "nothing";
  }
}

toml::node_type nodeType(OptionKind kind) {
  switch (kind) {
    case OptionKind::Boolean:
      return toml::node_type::boolean;
    case OptionKind::Integer:
      return toml::node_type::integer;
    case OptionKind::Number:
      return toml::node_type::floating_point;
    case OptionKind::Text:
      return toml::node_type::string;
    case OptionKind::TextList:
      return toml::node_type::array;
  }
  return toml::node_type::none;
}

// Whether a value of type `found` is read as `want`: a number may be written with or without a
// fraction.
bool accepts(toml::node_type want, toml::node_type found) {
  return found == want ||
         (want == toml::node_type::floating_point && found == toml::node_type::integer);
}

// Reads the options' values out of one TOML table; the first type mismatch is kept as the error.
class Decoder {
 public:
  Decoder(const toml::table& table, std::string prefix, std::optional<std::string>& error)
      : table_(table), prefix_(std::move(prefix)), error_(error) {}

  // The value of `key`, read as `kind`; none when the table has no such key (or after an error).
  std::optional<SettingValue> value(std::string_view key, OptionKind kind) {
    const toml::node* node = find(key, nodeType(kind));
    if (node == nullptr) return std::nullopt;
    switch (kind) {
      case OptionKind::Boolean:
        return SettingValue(node->as_boolean()->get());
      case OptionKind::Integer:
        return SettingValue(node->as_integer()->get());
      case OptionKind::Number:
        if (node->is_integer()) return SettingValue(static_cast<double>(node->as_integer()->get()));
        return SettingValue(node->as_floating_point()->get());
      case OptionKind::Text:
        return SettingValue(node->as_string()->get());
      case OptionKind::TextList:
        return texts(key, *node->as_array());
    }
    return std::nullopt;
  }

  // The table under `key` ([source], [target]); none when absent (or after an error).
  std::optional<Decoder> table(std::string_view key) {
    const toml::node* node = find(key, toml::node_type::table);
    if (node == nullptr) return std::nullopt;
    return Decoder(*node->as_table(), prefix_ + std::string(key) + ".", error_);
  }

 private:
  // An array whose elements must all be strings; a wrong element is reported like a wrong type.
  std::optional<SettingValue> texts(std::string_view key, const toml::array& array) {
    std::vector<std::string> values;
    for (const toml::node& element : array) {
      if (!element.is_string()) {
        error_ = fmt::format("line {}: key {}{}: expected array of strings but found {}",
                             element.source().begin.line, prefix_, key, typeName(element.type()));
        return std::nullopt;
      }
      values.push_back(element.as_string()->get());
    }
    return SettingValue(std::move(values));
  }

  const toml::node* find(std::string_view key, toml::node_type want) {
    if (error_) return nullptr;
    Found found = lookup(table_, key);
    if (found.node == nullptr) return nullptr;
    // Every spelling of the key decodes into this option, so each must have the option's type,
    // also those that the chosen spelling overrides.
    Found mistyped;
    for (const auto& [name, node] : table_) {
      if (accepts(want, node.type()) || !sameIgnoringCase(name.str(), key)) continue;
      if (mistyped.node == nullptr || node.source().begin < mistyped.node->source().begin) {
        mistyped = {name.str(), &node};
      }
    }
    if (mistyped.node != nullptr) {
      error_ = fmt::format("line {}: key {}{}: expected {} but found {}",
                           mistyped.node->source().begin.line, prefix_, mistyped.name,
                           want == toml::node_type::floating_point ? "number" : typeName(want),
                           typeName(mistyped.node->type()));
      return nullptr;
    }
    return found.node;
  }

  const toml::table& table_;
  std::string prefix_;  // "source." inside the endpoint tables, for the error text
  std::optional<std::string>& error_;
};

bool knownKey(std::string_view name, bool perSide) {
  return std::any_of(optionTable().begin(), optionTable().end(), [&](const Option& option) {
    return option.perSide == perSide && sameIgnoringCase(option.key, name);
  });
}

// The keys of the file that no option has, in the file's order: at the top level and inside
// every spelling of [source] and [target]; a table no option has counts as one key.
std::vector<UnknownKey> unknownKeys(const toml::table& root) {
  std::vector<UnknownKey> unknown;
  for (const auto& [key, node] : root) {
    const std::string_view name = key.str();
    if (knownKey(name, false)) continue;
    const bool side = std::any_of(std::begin(kSides), std::end(kSides),
                                  [&](std::string_view s) { return sameIgnoringCase(s, name); });
    if (!side) {
      unknown.push_back({"", std::string(name), key.source().begin.line});
      continue;
    }
    // Anything else than a table there is refused as a wrong type before this is asked.
    const toml::table* table = node.as_table();
    if (table == nullptr) continue;
    for (const auto& [sideKey, sideNode] : *table) {
      if (knownKey(sideKey.str(), true)) continue;
      unknown.push_back(
          {std::string(name), std::string(sideKey.str()), sideKey.source().begin.line});
    }
  }
  std::stable_sort(unknown.begin(), unknown.end(),
                   [](const UnknownKey& a, const UnknownKey& b) { return a.line < b.line; });
  return unknown;
}

Result<RawOptions> decode(std::string_view text) {
  // The parser has undefined behaviour on some inputs: those never reach it.
  if (Status safe = precheckToml(text); !safe) return tl::unexpected(safe.error());
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail(ErrorCode::InvalidInput,
                fmt::format("line {}, column {}: {}", e.source().begin.line,
                            e.source().begin.column, e.description()));
  }
  RawOptions raw;
  std::optional<std::string> error;
  Decoder top(root, "", error);
  bool sidesRead = false;
  for (const Option& option : optionTable()) {
    if (!option.perSide) {
      if (auto value = top.value(option.key, option.kind)) raw.set(option.key, std::move(*value));
      continue;
    }
    // The options of both sides are read where the first of them stands: all of [source], then
    // all of [target].
    if (sidesRead) continue;
    sidesRead = true;
    for (std::string_view side : kSides) {
      auto table = top.table(side);
      if (!table) continue;
      for (const Option& sideOption : optionTable()) {
        if (!sideOption.perSide) continue;
        if (auto value = table->value(sideOption.key, sideOption.kind)) {
          raw.set(fullKey(sideOption, side), std::move(*value));
        }
      }
    }
  }
  if (error) return fail(ErrorCode::InvalidInput, *error);
  for (UnknownKey& unknown : unknownKeys(root)) raw.addUnknownKey(std::move(unknown));
  return raw;
}

}  // namespace

Result<RawOptions> loadFromText(std::string_view text) {
  return decode(text);
}

Result<RawOptions> loadFromFile(const std::string& path) {
  auto file = File::open(path, O_RDONLY);
  if (!file) {
    return rewrap(file.error(),
                  fmt::format("open config file[{}] failed: {}", path, file.error().message));
  }
  Result<std::string> text = file->readAll();
  file->close();
  Result<RawOptions> decoded =
      text ? decode(*text) : Result<RawOptions>(tl::unexpected(text.error()));
  if (!decoded) {
    return rewrap(decoded.error(),
                  fmt::format("parse config file[{}] failed: {}", path, decoded.error().message));
  }
  return decoded;
}

}  // namespace quorlet
