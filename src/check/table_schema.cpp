#include "check/table_schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace quorlet {
namespace {

// "source[S] vs target[N]" when both tables give the key attribute `name` a type and the types
// differ; none otherwise (no such key, or a type one side does not give).
std::optional<std::string> typeDifference(const TableKeys& source, const TableKeys& target,
                                          const std::string& name) {
  if (name.empty()) return std::nullopt;
  const auto a = source.keyTypes.find(name);
  const auto b = target.keyTypes.find(name);
  if (a == source.keyTypes.end() || b == target.keyTypes.end() || a->second == b->second) {
    return std::nullopt;
  }
  return fmt::format("source[{}] vs target[{}]", a->second, b->second);
}

}  // namespace

std::string validateTableSchema(const std::optional<TableKeys>& source,
                                const std::optional<TableKeys>& target, CheckEvents& events) {
  if (!source) return "failed to get source table description";
  if (!target) return "failed to get target table description";
  if (source->primaryKey.partitionKey != target->primaryKey.partitionKey) {
    return fmt::format("partition key mismatch: source[{}] vs target[{}]",
                       source->primaryKey.partitionKey, target->primaryKey.partitionKey);
  }
  if (auto types = typeDifference(*source, *target, source->primaryKey.partitionKey)) {
    return fmt::format("partition key type mismatch for {}: {}", source->primaryKey.partitionKey,
                       *types);
  }
  if (source->primaryKey.sortKey != target->primaryKey.sortKey) {
    return fmt::format("sort key mismatch: source[{}] vs target[{}]", source->primaryKey.sortKey,
                       target->primaryKey.sortKey);
  }
  if (auto types = typeDifference(*source, *target, source->primaryKey.sortKey)) {
    return fmt::format("sort key type mismatch for {}: {}", source->primaryKey.sortKey, *types);
  }
  if (source->lsis.size() != target->lsis.size()) {
    return fmt::format("local secondary index count mismatch: source[{}] vs target[{}]",
                       source->lsis.size(), target->lsis.size());
  }
  std::map<std::string, std::string, std::less<>> sourceSortKeys;
  for (const auto& index : source->lsis) sourceSortKeys[index.name] = index.keys.sortKey;
  for (const auto& index : target->lsis) {
    auto found = sourceSortKeys.find(index.name);
    if (found == sourceSortKeys.end()) {
      return fmt::format("local secondary index not found in source: {}", index.name);
    }
    if (found->second != index.keys.sortKey) {
      return fmt::format("local secondary index sort key mismatch for {}: source[{}] vs target[{}]",
                         index.name, found->second, index.keys.sortKey);
    }
    if (auto types = typeDifference(*source, *target, index.keys.sortKey)) {
      return fmt::format("local secondary index sort key type mismatch for {} ({}): {}", index.name,
                         index.keys.sortKey, *types);
    }
  }
  events.tell(events::SchemaPassed{});
  return "";
}

std::string secondsTimestamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  long offset = local.tm_gmtoff;
  if (offset == 0) return text + "Z";
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return text + fmt::format("{}{:02}:{:02}", sign, offset / 3600, offset % 3600 / 60);
}

void writeTableSchemaDiff(ReportWriter& report, const std::string& sourceTable,
                          const std::string& targetTable, const std::string& diff) {
  DiffRecord record;
  record.ts = secondsTimestamp(std::time(nullptr));
  record.type = RecordType::TableSchemaDiff;
  record.table = sourceTable;
  record.peer = targetTable;
  record.error = diff;
  report.write(std::move(record));
}

}  // namespace quorlet
