#pragma once

// An in-memory DynamoDB for the engine's tests: tables with key schemas, local indexes with
// projections, paged and segmented scans, batched lookups and scripted failures. Lookups answer at
// once on the caller's thread, or, after answerLater, from a thread of the fake's own, held back,
// reordered and delayed as the test chooses. Safe for concurrent use.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"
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

// How lookups are answered after answerLater.
struct LaterAnswers {
  // Requests are answered in rounds: a round begins once this many are out, or once no new request
  // has come for `quiet` (so that the last few of a run are answered too), and answers every
  // request that is out at that moment.
  std::size_t roundOf = 1;
  enum class Order { AsSent, Reversed, Shuffled } order = Order::AsSent;
  std::chrono::microseconds delay{0};  // slept before each answer
  std::chrono::milliseconds quiet{20};
};

class FakeDynamo : public DynamoClient {
 public:
  FakeDynamo() = default;
  // Answers whatever is still out first.
  ~FakeDynamo() override;

  // Set up before the client is shared with any thread.
  std::map<std::string, FakeTable> tables;
  std::set<std::string> failGetForPk;            // lookups of these partition key texts fail
  std::set<std::string> failBatchForPk;          // a batch holding one of these fails as a whole
  std::map<std::string, std::string> scanError;  // table name -> error text of every Scan
  std::map<std::string, std::string> describeError;   // table name -> error text of DescribeTable
  std::map<std::string, std::string> indexScanError;  // index name -> error text of its Scans
  std::map<int64_t, std::string> segmentScanError;    // segment -> error text of its Scans
  // Called with every page a Scan returns, on the scanning thread, before it returns it.
  std::function<void(const ScanRequest&, const ScanPage&)> onScan;

  // From now on lookups are answered from the fake's own thread. Call before sharing the client.
  void answerLater(LaterAnswers how);
  // Begins a round at once, answering every request out now; with a long `quiet`, this lets a test
  // hold answers back until it has done what it needs while they are out.
  void answerHeld();

  Result<TableDescription> describeTable(const std::string& tableName) override;
  Result<ScanPage> scan(const ScanRequest& request) override;
  Result<GetItemResponse> getItem(const std::string& tableName, const AttributeMap& key) override;
  void getItemAsync(const GetItemRequest& request, GetItemDone done) override;
  void batchGetItemAsync(const BatchGetRequest& request, BatchGetDone done) override;

  std::vector<ScanRequest> scans() const;
  std::vector<AttributeMap> gets() const;       // the key of every lookup, batched or not
  std::vector<std::size_t> batchSizes() const;  // keys of each BatchGetItem, as sent
  std::size_t outstanding() const;              // lookup requests out now
  std::size_t mostOutstanding() const;          // the most lookup requests out at once
  void resetMostOutstanding();                  // to those out now
  int64_t keysAnswered() const;                 // keys whose answer has been handed over

 private:
  BatchGetResponse batchAnswer(const BatchGetRequest& request);
  Result<BatchGetResponse> batchResult(const BatchGetRequest& request);
  // Counts the request as out and answers it now or later; `answer` hands the answer over.
  void dispatch(std::size_t keys, std::function<void()> answer);
  void answerRounds() QUORLET_EXCLUDES(mutex_);

  mutable Mutex mutex_;
  std::vector<ScanRequest> scans_ QUORLET_GUARDED_BY(mutex_);
  std::vector<AttributeMap> gets_ QUORLET_GUARDED_BY(mutex_);
  std::vector<std::size_t> batchSizes_ QUORLET_GUARDED_BY(mutex_);
  std::size_t outstanding_ QUORLET_GUARDED_BY(mutex_) = 0;
  std::size_t mostOutstanding_ QUORLET_GUARDED_BY(mutex_) = 0;
  int64_t keysAnswered_ QUORLET_GUARDED_BY(mutex_) = 0;

  bool later_ QUORLET_GUARDED_BY(mutex_) = false;
  LaterAnswers how_ QUORLET_GUARDED_BY(mutex_);
  struct Pending {
    std::size_t keys;
    std::function<void()> answer;
  };
  std::vector<Pending> pending_ QUORLET_GUARDED_BY(mutex_);
  std::condition_variable arrived_;
  bool answerNow_ QUORLET_GUARDED_BY(mutex_) = false;
  bool stopping_ QUORLET_GUARDED_BY(mutex_) = false;
  std::thread answering_ QUORLET_GUARDED_BY(mutex_);
};

}  // namespace quorlet::test
