#include "dynamo/key_schema.h"

#include <fmt/format.h>

namespace quorlet {

KeySchemaReading readKeySchema(const std::vector<KeySchemaElement>& keySchema) {
  KeySchemaReading reading;
  bool havePartition = false;
  bool haveSort = false;
  const auto problem = [&](std::string text) {
    if (reading.problem.empty()) reading.problem = std::move(text);
  };
  for (const auto& element : keySchema) {
    if (element.keyType == "HASH") {
      if (havePartition)
        problem(fmt::format("duplicate primary key type[{}]", element.attributeName));
      havePartition = true;
      reading.keys.partitionKey = element.attributeName;
    } else if (element.keyType == "RANGE") {
      if (haveSort) problem(fmt::format("duplicate sort key type[{}]", element.attributeName));
      haveSort = true;
      reading.keys.sortKey = element.attributeName;
    } else {
      problem(fmt::format("unknown key type[{}]", element.keyType));
    }
  }
  return reading;
}

std::string renderKeySchema(const std::vector<KeySchemaElement>& keySchema) {
  std::string out = "[";
  for (std::size_t i = 0; i < keySchema.size(); ++i) {
    if (i) out += ' ';
    out += '{';
    out += keySchema[i].attributeName;
    out += ' ';
    out += keySchema[i].keyType;
    out += '}';
  }
  out += ']';
  return out;
}

TableKeys tableKeysOf(const std::string& tableName, const TableDescription& description) {
  TableKeys desc;
  desc.tableName = tableName;
  desc.primaryKey = readKeySchema(description.keySchema).keys;
  for (const auto& index : description.localSecondaryIndexes) {
    // A local index always shares the table's partition key, so it is not read from the index.
    desc.lsis.push_back(
        IndexKeys{index.indexName,
                  {desc.primaryKey.partitionKey, readKeySchema(index.keySchema).keys.sortKey}});
  }
  for (const auto& definition : description.attributeDefinitions) {
    desc.keyTypes[definition.attributeName] = definition.attributeType;
  }
  return desc;
}

}  // namespace quorlet
