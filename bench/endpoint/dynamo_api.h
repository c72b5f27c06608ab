#pragma once

// Answers one DynamoDB JSON 1.0 request (the operation named by X-Amz-Target and the JSON body)
// from the generated tables: DescribeTable, Scan, GetItem and BatchGetItem; anything else gets
// the service's JSON error. With a read capacity (--read-units-per-s) a table refuses reads past
// it as the service does (ProvisionedThroughputExceededException; a BatchGetItem leaves the keys
// of a table out of capacity unprocessed), and every read answers its ConsumedCapacity when asked.
// One DynamoApi per event-loop thread: it keeps a JSON parser and a counter of its own and is not
// thread-safe; the ItemSet and the OperationCounters it uses are shared.
//
// One more operation, outside DynamoDB's: X-Amz-Target "QuorletBench.Counters" answers the
// counters below as a JSON object, so that a benchmark can tell which calls a run made.

#include <simdjson.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capacity.h"
#include "items.h"

struct ApiSettings {
  uint64_t unprocessedEvery = 0;  // BatchGetItem leaves every K-th key it is asked for unprocessed
  std::vector<std::string> lsis;  // local secondary indexes, each with sort key `n`
  uint64_t peerSegmentShift = 0;  // see EndpointOptions
  ReadCapacity* capacity = nullptr;  // shared by the threads; never null
};

// Answers given since the start, summed over all threads. Relaxed atomics: nothing is ordered
// by them, they are only read for a report.
struct OperationCounters {
  std::atomic<uint64_t> describeTable{0};
  std::atomic<uint64_t> scan{0};
  std::atomic<uint64_t> getItem{0};
  std::atomic<uint64_t> batchGetItem{0};
  std::atomic<uint64_t> batchKeys{0};    // keys asked for in BatchGetItem calls
  std::atomic<uint64_t> unprocessed{0};  // of those, keys answered as unprocessed
  std::atomic<uint64_t> errors{0};       // answers with a status other than 200
  std::atomic<uint64_t> throttled{0};    // reads refused for the table's read capacity
};

class DynamoApi {
 public:
  DynamoApi(const ItemSet& items, ApiSettings settings, OperationCounters& counters);

  // Writes the answer body into `out` (cleared first) and returns the HTTP status. `target` is
  // the whole X-Amz-Target header value.
  int answer(std::string_view target, std::string_view body, std::string& out);

 private:
  int dispatch(std::string_view target, std::string_view body, std::string& out);
  int describeTable(simdjson::dom::object request, std::string& out);
  int scan(simdjson::dom::object request, std::string& out);
  int getItem(simdjson::dom::object request, std::string& out);
  int batchGetItem(simdjson::dom::object request, std::string& out);
  bool hasIndex(std::string_view name) const;

  int counters(std::string& out) const;

  const ItemSet& items_;
  ApiSettings settings_;
  OperationCounters& counters_;
  simdjson::dom::parser parser_;
  uint64_t keysAsked_ = 0;  // BatchGetItem keys seen by this thread, for unprocessedEvery
};
