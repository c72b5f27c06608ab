#include "report/record_type.h"

#include <array>
#include <cstddef>

namespace quorlet {
namespace {

struct Kind {
  RecordType type;
  std::string_view name;
  bool summary;
  bool tableLevel;
};

constexpr std::array kKinds = {
    Kind{RecordType::TableSchemaDiff, "table_schema_diff", false, true},
    Kind{RecordType::TableOutlineError, "table_outline_error", false, true},
    Kind{RecordType::TableSettingsDiff, "table_settings_diff", false, true},
    Kind{RecordType::ItemDiff, "item_diff", false, false},
    Kind{RecordType::ItemMissingInPeer, "item_missing_in_peer", false, false},
    Kind{RecordType::ItemError, "item_error", false, false},
    Kind{RecordType::ItemMissingInBase, "item_missing_in_base", false, false},
    Kind{RecordType::TableSummary, "table_summary", true, false},
    Kind{RecordType::IndexItemDiff, "index_item_diff", false, false},
    Kind{RecordType::IndexItemMissingInPeer, "index_item_missing_in_peer", false, false},
    Kind{RecordType::IndexItemError, "index_item_error", false, false},
    Kind{RecordType::IndexSummary, "index_summary", true, false},
    Kind{RecordType::ReverseSummary, "reverse_summary", true, false},
};

// The table is indexed by the enumerator's value.
constexpr bool inEnumOrder() {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (static_cast<std::size_t>(kKinds[i].type) != i) return false;
  }
  return true;
}
static_assert(inEnumOrder(), "kKinds must list the record types in the order of the enum");

const Kind& kindOf(RecordType type) {
  return kKinds[static_cast<std::size_t>(type)];
}

}  // namespace

std::string_view recordTypeName(RecordType type) {
  return kindOf(type).name;
}

std::optional<RecordType> recordTypeNamed(std::string_view name) {
  for (const Kind& kind : kKinds) {
    if (kind.name == name) return kind.type;
  }
  return std::nullopt;
}

bool isSummary(RecordType type) {
  return kindOf(type).summary;
}

bool isTableLevel(RecordType type) {
  return kindOf(type).tableLevel;
}

}  // namespace quorlet
