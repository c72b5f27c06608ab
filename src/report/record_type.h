#pragma once

// The kinds of record a report holds, and the one table of their names as the report writes them.
// The engine makes records of these kinds, the report writer names them and the merge tool reads
// them back by name. Plain constants: safe to share between threads.

#include <optional>
#include <string_view>

namespace quorlet {

enum class RecordType {
  TableSchemaDiff,
  TableOutlineError,
  TableSettingsDiff,
  ItemDiff,
  ItemMissingInPeer,
  ItemError,
  ItemMissingInBase,
  TableSummary,
  IndexItemDiff,
  IndexItemMissingInPeer,
  IndexItemError,
  IndexSummary,
  ReverseSummary,
};

// The record's "type" as the report writes it: "item_diff", "table_summary", ...
std::string_view recordTypeName(RecordType type);

// The kind a report names; none for a name this program does not know.
std::optional<RecordType> recordTypeNamed(std::string_view name);

// Summaries count what was checked (table_summary, index_summary, reverse_summary); every other
// record is something the run found.
bool isSummary(RecordType type);

// Records about the tables themselves (schema, outline, settings): every worker of a sliced check
// writes the same ones.
bool isTableLevel(RecordType type);

}  // namespace quorlet
