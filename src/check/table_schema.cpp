#include "check/table_schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "log/log.h"

namespace {

std::string joinLines(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Where two elements carry the same key type, the later one wins.
std::string attributeOfKeyType(const std::vector<KeySchemaElement>& keySchema,
                               std::string_view keyType) {
  std::string name;
  for (const auto& element : keySchema) {
    if (element.KeyType == keyType) name = element.AttributeName;
  }
  return name;
}

}  // namespace

TableDesc tableDescFrom(const std::string& tableName, const TableDescription& description) {
  TableDesc desc;
  desc.TableName = tableName;
  desc.PrimaryKey.PartitionKey = attributeOfKeyType(description.KeySchema, "HASH");
  desc.PrimaryKey.SortKey = attributeOfKeyType(description.KeySchema, "RANGE");
  for (const auto& index : description.LocalSecondaryIndexes) {
    // A local index always shares the table's partition key, so it is not read from the index.
    desc.LSIs.push_back(IndexDesc{index.IndexName, desc.PrimaryKey.PartitionKey,
                                  attributeOfKeyType(index.KeySchema, "RANGE")});
  }
  return desc;
}

std::optional<TableDesc> getTableDesc(DynamoClient& client, const std::string& tableName) {
  auto described = client.DescribeTable(tableName);
  if (!described) {
    logging::error("DescribeTable failed for {}: {}", tableName,
                   joinLines(described.error().message));
    return std::nullopt;
  }
  return tableDescFrom(tableName, *described);
}

std::string validateTableSchema(const std::optional<TableDesc>& source,
                                const std::optional<TableDesc>& target) {
  if (!source) return "failed to get source table description";
  if (!target) return "failed to get target table description";
  if (source->PrimaryKey.PartitionKey != target->PrimaryKey.PartitionKey) {
    return fmt::format("partition key mismatch: source[{}] vs target[{}]",
                       source->PrimaryKey.PartitionKey, target->PrimaryKey.PartitionKey);
  }
  if (source->PrimaryKey.SortKey != target->PrimaryKey.SortKey) {
    return fmt::format("sort key mismatch: source[{}] vs target[{}]", source->PrimaryKey.SortKey,
                       target->PrimaryKey.SortKey);
  }
  if (source->LSIs.size() != target->LSIs.size()) {
    return fmt::format("local secondary index count mismatch: source[{}] vs target[{}]",
                       source->LSIs.size(), target->LSIs.size());
  }
  std::map<std::string, std::string, std::less<>> sourceSortKeys;
  for (const auto& index : source->LSIs) sourceSortKeys[index.Name] = index.SortKey;
  for (const auto& index : target->LSIs) {
    auto found = sourceSortKeys.find(index.Name);
    if (found == sourceSortKeys.end()) {
      return fmt::format("local secondary index not found in source: {}", index.Name);
    }
    if (found->second != index.SortKey) {
      return fmt::format("local secondary index sort key mismatch for {}: source[{}] vs target[{}]",
                         index.Name, found->second, index.SortKey);
    }
  }
  logging::info("{}Table schema validation passed", "\033[32m");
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

void writeTableSchemaDiff(const std::string& sourceTable, const std::string& targetTable,
                          const std::string& diff) {
  DiffRecord record;
  record.Ts = secondsTimestamp(std::time(nullptr));
  record.Type = "table_schema_diff";
  record.Table = sourceTable;
  record.Peer = targetTable;
  record.Error = diff;
  writeRecord(std::move(record));
}
