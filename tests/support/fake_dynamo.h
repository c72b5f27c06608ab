#pragma once

// An in-memory DynamoDB for the engine's tests: tables with key schemas, local indexes with
// projections, paged and segmented scans, and scripted failures. Safe for concurrent use.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dynamo/dynamo_client.h"

namespace quorlet::test {

struct FakeIndex {
  std::string name;
  std::string sortKey;
  // Attributes an index item carries besides the table and index keys; empty keeps all.
  std::vector<std::string> projected;
  bool keysOnly = false;
};

struct FakeTable {
  std::vector<KeySchemaElement> keySchema;
  std::vector<FakeIndex> indexes;
  std::optional<int64_t> itemCount;
  std::vector<AttributeMap> items;
};

AttributeValue S(std::string text);
AttributeValue N(std::string text);

class FakeDynamo : public DynamoClient {
 public:
  // Set up before the client is shared with any thread.
  std::map<std::string, FakeTable> tables;
  std::set<std::string> failGetForPk;                 // GetItem fails for these partition key texts
  std::map<std::string, std::string> scanError;       // table name -> error text of every Scan
  std::map<std::string, std::string> indexScanError;  // index name -> error text of its Scans
  std::map<int64_t, std::string> segmentScanError;    // segment -> error text of its Scans

  Result<TableDescription> describeTable(const std::string& tableName) override;
  Result<ScanPage> scan(const ScanRequest& request) override;
  Result<GetItemResponse> getItem(const std::string& tableName, const AttributeMap& key) override;

  std::vector<ScanRequest> scans() const;
  std::vector<AttributeMap> gets() const;

 private:
  mutable std::mutex mutex_;  // guards scans_ and gets_
  std::vector<ScanRequest> scans_;
  std::vector<AttributeMap> gets_;
};

}  // namespace quorlet::test
