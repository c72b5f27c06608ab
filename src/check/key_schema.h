#pragma once

// Reading the key attribute names out of a DynamoDB key schema.

#include <string>
#include <vector>

#include "common/error.h"
#include "dynamo/client.h"

struct PrimaryAndSortKey {
  std::string partitionKey;
  std::string sortKey;  // empty when the table has none
};

// Fails on a second "HASH" or "RANGE" element and on any other key type.
Result<PrimaryAndSortKey> ParsePrimaryAndSortKey(const std::vector<KeySchemaElement>& keySchema);

// The key schema as it appears in log lines: [{name HASH} {name RANGE}].
std::string renderKeySchema(const std::vector<KeySchemaElement>& keySchema);
