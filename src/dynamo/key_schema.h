#pragma once

// The key attributes of a table and of its local secondary indexes, read out of a DescribeTable
// answer. One reading serves the report's table descriptions, the schema comparison of the two
// tables and the checker, so they always agree on what a key schema says.

#include <map>
#include <string>
#include <vector>

#include "dynamo/dynamo_client.h"

namespace quorlet {

struct KeySchema {
  std::string partitionKey;
  std::string sortKey;  // empty when there is none

  bool operator==(const KeySchema&) const = default;
};

struct KeySchemaReading {
  // Where two elements carry the same key type, the later one wins; unknown types are skipped.
  KeySchema keys;
  // The first element that makes the schema unusable for lookups, empty when none does:
  // "duplicate primary key type[NAME]", "duplicate sort key type[NAME]" or
  // "unknown key type[TYPE]".
  std::string problem;
};

KeySchemaReading readKeySchema(const std::vector<KeySchemaElement>& keySchema);

// The key schema as it appears in log lines: [{name HASH} {name RANGE}].
std::string renderKeySchema(const std::vector<KeySchemaElement>& keySchema);

struct IndexKeys {
  std::string name;
  KeySchema keys;  // the partition key is always the table's own
};

// One table's keys as the report header shows them and the schema check compares them.
struct TableKeys {
  std::string tableName;
  KeySchema primaryKey;
  std::vector<IndexKeys> lsis;  // in the order the service listed them
  // The type ("S", "N" or "B") of each key attribute, of the table and its indexes, by name; the
  // schema check compares them, the report's header does not show them.
  std::map<std::string, std::string, std::less<>> keyTypes = {};
};

TableKeys tableKeysOf(const std::string& tableName, const TableDescription& description);

}  // namespace quorlet
