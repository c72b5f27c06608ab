#pragma once

// The interface of the three read operations the checking engine sends to one DynamoDB endpoint,
// and the parts of their requests and answers that the system uses. HttpDynamoClient
// (dynamo/http_dynamo_client.h) speaks the DynamoDB JSON 1.0 protocol; tests substitute fakes.
// Implementations must be safe to call from many threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "dynamo/attribute_value.h"

namespace quorlet {

struct KeySchemaElement {
  std::string attributeName;
  std::string keyType;  // "HASH" or "RANGE" as the service sent it
};

struct LocalSecondaryIndexDescription {
  std::string indexName;
  std::vector<KeySchemaElement> keySchema;
};

// The members of DescribeTable's `Table` that the system reads.
struct TableDescription {
  std::vector<KeySchemaElement> keySchema;
  std::vector<LocalSecondaryIndexDescription> localSecondaryIndexes;  // empty when absent
  std::optional<int64_t> itemCount;
};

struct ScanRequest {
  std::string tableName;
  std::optional<std::string> indexName;
  std::optional<int64_t> limit;
  std::optional<AttributeMap> exclusiveStartKey;
  std::optional<int64_t> segment;
  std::optional<int64_t> totalSegments;
};

struct ScanPage {
  std::vector<AttributeMap> items;
  std::optional<AttributeMap> lastEvaluatedKey;
};

struct GetItemResponse {
  std::optional<AttributeMap> item;  // absent when no item has the key
};

// Errors carry the client's full error text: code, ": ", message, then for service answers
// "\n\tstatus code: N, request id: ID", and "\ncaused by: ..." when there is a cause.
class DynamoClient {
 public:
  virtual ~DynamoClient() = default;
  virtual Result<TableDescription> describeTable(const std::string& tableName) = 0;
  virtual Result<ScanPage> scan(const ScanRequest& request) = 0;
  virtual Result<GetItemResponse> getItem(const std::string& tableName,
                                          const AttributeMap& key) = 0;
};

}  // namespace quorlet
