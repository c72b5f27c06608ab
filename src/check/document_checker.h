#pragma once

// The engine that compares the data of one pair of tables: one table (the base) is scanned, every
// item is looked up in the other (the peer), first through the table itself, then through each of
// the base table's local secondary indexes.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check/bounded_queue.h"
#include "check/sample.h"
#include "common/error.h"
#include "dynamo/client.h"
#include "value/value.h"

struct KeyUnion {
  std::string name;
};

struct IndexInfo {
  std::string IndexName;
};

// What a parser hands to an executor.
struct baseItem {
  AttributeMap Key;  // the key attributes exactly as scanned; sent unchanged to GetItem
  ValueMap Data;     // the whole scanned item, decoded
};

struct CheckCounts {
  int64_t compared = 0;
  int64_t diff = 0;
  int64_t missing = 0;
  int64_t error = 0;
};

class DocumentChecker;
class Qos;

// The checker label, formatted only when a log line that opens with it is printed.
struct CheckerLabel {
  const DocumentChecker* checker;
};

class DocumentChecker {
 public:
  DocumentChecker(int id, std::string sourceTable, std::string targetTable,
                  std::shared_ptr<DynamoClient> source, std::shared_ptr<DynamoClient> target);

  // Runs the outline, the base pipeline and the index check; returns the base pipeline's counts.
  // An outline failure ends the process.
  CheckCounts Run();

  // Describes both tables and prepares the sampler, key names and indexes.
  Status checkOutline();

  std::string String() const;
  CheckerLabel label() const { return CheckerLabel{this}; }

  const std::string& baseName() const { return baseName_; }
  const std::string& peerName() const { return peerName_; }
  const std::string& baseTableName() const { return baseTableName_; }
  const std::string& peerTableName() const { return peerTableName_; }
  const std::vector<IndexInfo>& indexes() const { return indexes_; }
  const KeyUnion& primaryKey() const { return primaryKeyWithType_; }
  const KeyUnion& sortKey() const { return sortKeyWithType_; }

  void runBaseMode();
  void runIndexCheck();

  // The tick of every rate limiter this checker starts; tests shorten it.
  void setQosTick(std::chrono::milliseconds tick) { qosTick_ = tick; }

  // Told, from each worker's own thread, the limit that worker gives its rate limiter. Only tests
  // set it (before Run): the limits cannot be seen from outside without timing the requests.
  using QosLimitObserver = std::function<void(std::string_view worker, int64_t limit)>;
  void observeQosLimits(QosLimitObserver observer) { qosObserver_ = std::move(observer); }

 private:
  void fetcherBaseSegment(int64_t segment, int64_t total);
  void parserWorker(int workerId);
  void executorPeerWorker(int workerId);
  void fetcherIndex(const std::string& indexName);
  void executorIndexPeer(const std::string& indexName);

  // Starts the rate limiter of the worker named `worker` with this checker's tick.
  std::unique_ptr<Qos> startQos(std::string_view worker, int64_t limit);

  // The key attributes of a scanned item; none (after an ERROR line) when one is missing.
  std::optional<AttributeMap> keyOf(const AttributeMap& item) const;

  enum class Outcome { Equal, Diff, Missing, Error };
  // Looks one item up in the peer table, compares and writes its record; `indexName` is empty in
  // the base pipeline.
  Outcome lookUpAndCompare(baseItem item, const std::string& indexName);

  const int id_;
  std::shared_ptr<DynamoClient> base_;
  std::shared_ptr<DynamoClient> peer_;
  std::string baseName_;
  std::string peerName_;
  std::string baseTableName_;
  std::string peerTableName_;
  std::chrono::milliseconds qosTick_{std::chrono::seconds(1)};
  QosLimitObserver qosObserver_;  // set before Run, read-only while workers run

  // Replaced by each pipeline before it starts its threads and only then; the queues themselves
  // are safe for concurrent use.
  std::unique_ptr<BoundedQueue<ScanPage>> fetcherChan_;
  std::unique_ptr<BoundedQueue<baseItem>> parserChan_;

  // Set by checkOutline before any pipeline thread exists; read-only afterwards.
  std::unique_ptr<Sample> sampler_;  // thread-safe on its own
  KeyUnion primaryKeyWithType_;
  KeyUnion sortKeyWithType_;
  std::vector<IndexInfo> indexes_;

  // Base pipeline counters: raised by the executors, read after they have been joined.
  std::atomic<int64_t> compared_{0};
  std::atomic<int64_t> diffCnt_{0};
  std::atomic<int64_t> missingCnt_{0};
  std::atomic<int64_t> errCnt_{0};
};

// Roles follow check_mode: "source" scans the source table, anything else the target table.
std::unique_ptr<DocumentChecker> NewDocumentChecker(int id, const std::string& sourceTable,
                                                    const std::string& targetTable,
                                                    std::shared_ptr<DynamoClient> source,
                                                    std::shared_ptr<DynamoClient> target);

template <>
struct fmt::formatter<CheckerLabel> : fmt::formatter<std::string_view> {
  auto format(const CheckerLabel& label, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(label.checker->String(), ctx);
  }
};
