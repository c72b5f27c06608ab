#pragma once

// The three read operations the checking engine sends to one DynamoDB endpoint. The real client
// (dynamo/session.h) speaks the DynamoDB JSON 1.0 protocol; tests substitute fakes. Implementations
// must be safe to call from many threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "dynamo/attribute_value.h"

struct KeySchemaElement {
  std::string AttributeName;
  std::string KeyType;  // "HASH" or "RANGE" as the service sent it
};

struct LocalSecondaryIndexDescription {
  std::string IndexName;
  std::vector<KeySchemaElement> KeySchema;
};

// The members of DescribeTable's `Table` that the system reads.
struct TableDescription {
  std::vector<KeySchemaElement> KeySchema;
  std::vector<LocalSecondaryIndexDescription> LocalSecondaryIndexes;  // empty when absent
  std::optional<int64_t> ItemCount;
};

struct ScanRequest {
  std::string TableName;
  std::optional<std::string> IndexName;
  std::optional<int64_t> Limit;
  std::optional<AttributeMap> ExclusiveStartKey;
  std::optional<int64_t> Segment;
  std::optional<int64_t> TotalSegments;
};

struct ScanPage {
  std::vector<AttributeMap> Items;
  std::optional<AttributeMap> LastEvaluatedKey;
};

struct GetItemResponse {
  std::optional<AttributeMap> Item;  // absent when no item has the key
};

// Errors carry the client's full error text: code, ": ", message, then for service answers
// "\n\tstatus code: N, request id: ID", and "\ncaused by: ..." when there is a cause.
class DynamoClient {
 public:
  virtual ~DynamoClient() = default;
  virtual Result<TableDescription> DescribeTable(const std::string& tableName) = 0;
  virtual Result<ScanPage> Scan(const ScanRequest& request) = 0;
  virtual Result<GetItemResponse> GetItem(const std::string& tableName, const AttributeMap& key) = 0;
};
