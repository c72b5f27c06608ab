#include "check/key_schema.h"

#include <fmt/format.h>

Result<PrimaryAndSortKey> ParsePrimaryAndSortKey(const std::vector<KeySchemaElement>& keySchema) {
  PrimaryAndSortKey keys;
  bool havePartition = false;
  bool haveSort = false;
  for (const auto& element : keySchema) {
    if (element.KeyType == "HASH") {
      if (havePartition)
        return fail(fmt::format("duplicate primary key type[{}]", element.AttributeName));
      havePartition = true;
      keys.partitionKey = element.AttributeName;
    } else if (element.KeyType == "RANGE") {
      if (haveSort) return fail(fmt::format("duplicate sort key type[{}]", element.AttributeName));
      haveSort = true;
      keys.sortKey = element.AttributeName;
    } else {
      return fail(fmt::format("unknown key type[{}]", element.KeyType));
    }
  }
  return keys;
}

std::string renderKeySchema(const std::vector<KeySchemaElement>& keySchema) {
  std::string out = "[";
  for (std::size_t i = 0; i < keySchema.size(); ++i) {
    if (i) out += ' ';
    out += '{';
    out += keySchema[i].AttributeName;
    out += ' ';
    out += keySchema[i].KeyType;
    out += '}';
  }
  out += ']';
  return out;
}
