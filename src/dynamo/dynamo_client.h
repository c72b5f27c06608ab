#pragma once

// The interface of the three read operations the checking engine sends to one DynamoDB endpoint,
// and the parts of their requests and answers that the system uses. HttpDynamoClient
// (dynamo/http_dynamo_client.h) speaks the DynamoDB JSON 1.0 protocol; tests substitute fakes.
// Implementations must be safe to call from many threads at once.

#include <cstdint>
#include <functional>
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
  // Defaulted, so that descriptions built without them read as projecting every attribute.
  std::optional<std::string> projectionType = std::nullopt;  // as sent; absent: "ALL"
  std::vector<std::string> nonKeyAttributes = {};            // in the order sent
  // ItemCount and IndexSizeBytes, which DynamoDB refreshes about every six hours.
  std::optional<int64_t> itemCount = std::nullopt;
  std::optional<int64_t> sizeBytes = std::nullopt;
};

struct GlobalSecondaryIndexDescription {
  std::string indexName;
  std::vector<KeySchemaElement> keySchema;
  std::optional<std::string> projectionType;  // "ALL", "KEYS_ONLY" or "INCLUDE" as sent
  std::vector<std::string> nonKeyAttributes;  // in the order sent; empty when absent
};

// Each member is absent when the answer leaves it out: what an absent member means differs from
// setting to setting and is decided by the reader that compares them.
struct TableSettingsDescription {
  std::vector<GlobalSecondaryIndexDescription> globalSecondaryIndexes;
  std::optional<bool> streamEnabled;              // StreamSpecification.StreamEnabled
  std::optional<std::string> streamViewType;      // StreamSpecification.StreamViewType
  std::optional<std::string> billingMode;         // BillingModeSummary.BillingMode
  std::optional<std::string> sseStatus;           // SSEDescription.Status
  std::optional<std::string> sseType;             // SSEDescription.SSEType
  std::optional<std::string> tableClass;          // TableClassSummary.TableClass
  std::optional<bool> deletionProtectionEnabled;  // DeletionProtectionEnabled
  // The first member that could not be read, e.g. "Table.StreamSpecification: expected an
  // object"; empty when all were. A malformed settings member does not fail the description,
  // since only the settings comparison reads these members.
  std::string problem;
};

// One element of AttributeDefinitions: the type of a key attribute of the table or an index.
struct AttributeDefinition {
  std::string attributeName;
  std::string attributeType;  // "S", "N" or "B" as the service sent it
};

// The members of DescribeTable's `Table` that the system reads.
struct TableDescription {
  std::vector<KeySchemaElement> keySchema;
  std::vector<AttributeDefinition> attributeDefinitions = {};         // empty when absent
  std::vector<LocalSecondaryIndexDescription> localSecondaryIndexes;  // empty when absent
  // ItemCount and TableSizeBytes, which DynamoDB refreshes about every six hours.
  std::optional<int64_t> itemCount;
  std::optional<int64_t> sizeBytes = std::nullopt;
  TableSettingsDescription settings;
};

// DescribeTimeToLive's `TimeToLiveDescription`.
struct TimeToLiveDescription {
  std::optional<std::string> status;  // TimeToLiveStatus: "ENABLED", "DISABLED", ...
  std::optional<std::string> attributeName;
};

// DescribeContinuousBackups' `ContinuousBackupsDescription`.
struct ContinuousBackupsDescription {
  std::optional<std::string> continuousBackupsStatus;
  // PointInTimeRecoveryDescription.PointInTimeRecoveryStatus
  std::optional<std::string> pointInTimeRecoveryStatus;
};

struct ScanRequest {
  std::string tableName;
  std::optional<std::string> indexName;
  std::optional<int64_t> limit;
  std::optional<AttributeMap> exclusiveStartKey;
  std::optional<int64_t> segment;
  std::optional<int64_t> totalSegments;
  bool consistentRead = false;
  std::vector<std::string> projection;  // top-level attribute names to return; empty: all
};

// The read capacity units an answer says its read consumed (ConsumedCapacity.CapacityUnits), when
// the client asked for them; none otherwise.
using ConsumedUnits = std::optional<double>;

struct ScanPage {
  std::vector<AttributeMap> items;
  std::optional<AttributeMap> lastEvaluatedKey;
  ConsumedUnits consumedUnits = std::nullopt;
};

struct GetItemResponse {
  std::optional<AttributeMap> item;  // absent when no item has the key
  ConsumedUnits consumedUnits = std::nullopt;
};

// One lookup by primary key. `projection` empty: the whole item.
struct GetItemRequest {
  std::string tableName;
  AttributeMap key;  // the key attributes exactly as scanned
  bool consistentRead = false;
  std::vector<std::string> projection;  // top-level attribute names to return
};

// Up to 100 lookups in one table by primary key.
struct BatchGetRequest {
  std::string tableName;
  std::vector<AttributeMap> keys;
  bool consistentRead = false;
  std::vector<std::string> projection;
};

// A key the client could not read, after retrying it as long as the retry policy allows.
struct FailedKey {
  AttributeMap key;
  std::string error;  // the client's error text, as for a failed call
};

// Every requested key ends up in exactly one place: its item among `items` (in no particular
// order), in neither list when no item has it, or in `failed`.
struct BatchGetResponse {
  std::vector<AttributeMap> items;
  std::vector<FailedKey> failed;
  ConsumedUnits consumedUnits = std::nullopt;  // of every round the operation took
};

using GetItemDone = std::function<void(Result<GetItemResponse>)>;
using BatchGetDone = std::function<void(Result<BatchGetResponse>)>;

// Errors carry the client's full error text: code, ": ", message, then for service answers
// "\n\tstatus code: N, request id: ID", and "\ncaused by: ..." when there is a cause.
class DynamoClient {
 public:
  virtual ~DynamoClient() = default;
  virtual Result<TableDescription> describeTable(const std::string& tableName) = 0;
  virtual Result<ScanPage> scan(const ScanRequest& request) = 0;
  virtual Result<GetItemResponse> getItem(const std::string& tableName,
                                          const AttributeMap& key) = 0;

  // Lookups that do not hold a thread while they wait for the service. `done` is called exactly
  // once, on any thread (possibly the caller's, before the call returns), so callers hold no lock
  // while they call these. The defaults answer at once through getItem, ignoring the read
  // options, which is all the in-memory fakes need.
  virtual void getItemAsync(const GetItemRequest& request, GetItemDone done) {
    done(getItem(request.tableName, request.key));
  }
  virtual void batchGetItemAsync(const BatchGetRequest& request, BatchGetDone done);

  // Calls for the table settings comparison, which not every endpoint offers (DynamoDB Local has
  // no continuous backups). An answer of none means that the endpoint does not offer the
  // operation: it answered "UnknownOperationException". The defaults answer none, so clients
  // without these operations (the in-memory fakes) need nothing more.
  virtual Result<std::optional<TimeToLiveDescription>> describeTimeToLive(
      const std::string& tableName);
  virtual Result<std::optional<ContinuousBackupsDescription>> describeContinuousBackups(
      const std::string& tableName);
};

}  // namespace quorlet
