#include "check/pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "check/footprint.h"
#include "check/lookup_stage.h"
#include "common/thread_start.h"
#include "flow/bounded_queue.h"
#include "flow/byte_budget.h"
#include "flow/rate_limiter.h"
#include "value/decode.h"

namespace quorlet {
namespace {

using events::Stage;

constexpr std::size_t kPageQueueCapacity = 512;
constexpr std::size_t kItemQueueCapacity = 4096;
// A decoder that waits on a full item budget goes on once a quarter of it is free, so that it wakes
// once per burst of items rather than once per item settled. Scanners wait on the page budget
// without slack: there a slack saved no CPU that could be measured and raised the peak memory.
constexpr std::size_t kItemSlackDivisor = 4;

// A scanned page with the estimated size of each of its items, measured once by the scanner.
struct QueuedPage {
  ScanPage page;
  std::vector<std::size_t> itemBytes;
  std::size_t bytes = 0;         // held against the page budget
  PageTicket* ticket = nullptr;  // with a ledger
};

int64_t saturatingProduct(int64_t a, int64_t b) {
  if (a > 0 && b > std::numeric_limits<int64_t>::max() / a) {
    return std::numeric_limits<int64_t>::max();
  }
  return a * b;
}

// Counts each settled item into the run's progress on its way through.
class CountingCheck final : public ItemCheck {
 public:
  CountingCheck(ItemCheck& inner, Progress& progress) : inner_(inner), progress_(progress) {}

  Outcome settle(ScannedItem& item, const PeerAnswer& answer) override {
    const Outcome outcome = inner_.settle(item, answer);
    progress_.addCompared();
    if (outcome != Outcome::Equal) progress_.addFinding();
    return outcome;
  }

 private:
  ItemCheck& inner_;
  Progress& progress_;
};

// The fatal error of a scan of `segment` (out of `total`) that failed with `cause`, after the
// label.
std::string scanFailure(const PassPlan& pass, int64_t segment, int64_t total,
                        const std::string& cause) {
  switch (pass.kind) {
    case PassKind::Table:
      return fmt::format("fetcher segment={}/{} scan failed[{}]", segment, total, cause);
    case PassKind::Index:
      return fmt::format("fetcherIndex scan index[{}] failed[{}]", pass.indexName, cause);
    case PassKind::Reverse:
      return fmt::format("reverse fetcher segment={}/{} scan failed[{}]", segment, total, cause);
  }
  return cause;
}

// One run of a pipeline: its queues, budgets, first error and threads. Lives on the stack of
// runPipeline, which joins every worker before it goes.
class PipelineRun {
 public:
  PipelineRun(const PassPlan& pass, const PipelineContext& context)
      : pass_(pass),
        context_(context),
        pageBudget_(pass.pageBytes),
        itemBudget_(pass.itemBytes, pass.itemBytes / kItemSlackDivisor) {}

  Result<TableSummary> run() {
    planSegments();
    const auto scanners =
        std::min<int64_t>(pass_.scanParallel, static_cast<int64_t>(segments_.size()));
    nextSegment_ = static_cast<std::size_t>(scanners);
    scannersLeft_ = scanners;
    // A resumed pass may have nothing left to scan: the decoders find the page queue closed.
    if (scanners == 0) pages_.close();
    // Before any stage starts: a stop requested earlier halts the run at once, and one requested
    // later finds every stage to halt.
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (context_.stop) {
      onStop.emplace(context_.stop->token(), std::function<void()>([this] {
                       halted_.store(true, std::memory_order_release);
                       halt();
                     }));
    }
    decodersLeft_ = pass_.decoders;
    // Consumers first, so that each stage is waiting when the one before it starts to deliver.
    tellStage(true, Stage::Lookup);
    for (int64_t i = 0; i < pass_.checkParallel; ++i) tellWorker(true, Stage::Lookup, i);
    RateLimiter limiter =
        this->limiter(Stage::Lookup, saturatingProduct(pass_.checkParallel, pass_.lookupRate));
    std::vector<std::thread> workers;
    tellStage(true, Stage::Decode);
    const bool decoding =
        startWorkers(workers, pass_.decoders, "decoder", [this](int64_t i) { decode(i); });
    tellStage(true, Stage::Scan);
    if (decoding) startWorkers(workers, scanners, "scanner", [this](int64_t i) { scan(i); });

    std::optional<CountingCheck> counting;
    if (context_.progress) counting.emplace(context_.itemCheck, *context_.progress);
    ItemCheck& itemCheck = counting ? static_cast<ItemCheck&>(*counting) : context_.itemCheck;
    LookupStage lookups({pass_.checkParallel, pass_.lookupBatchSize, pass_.settleThreads,
                         pass_.consistentRead, pass_.lookupProjection},
                        {context_.lookedUp, pass_.roles.peerTable, context_.keys, itemCheck,
                         context_.clock, limiter, context_.events});
    auto looked = lookups.run(items_, itemBudget_, stopped_);
    if (!looked) fail(context_.label + " " + looked.error().message);
    TableSummary counts = looked ? *looked : TableSummary{};
    for (int64_t i = 0; i < pass_.checkParallel; ++i) tellWorker(false, Stage::Lookup, i);
    tellStage(false, Stage::Lookup);
    for (auto& worker : workers) worker.join();
    onStop.reset();
    // With a checkpoint, the pass counts what its committed pages came to, so that its summary
    // matches the findings in the report even when a stop left pages open.
    if (context_.ledger) counts = context_.ledger->committedCounts();
    counts.interrupted = halted_.load(std::memory_order_acquire);

    if (context_.budgetObserver && *context_.budgetObserver) {
      (*context_.budgetObserver)("pages", pageBudget_.limit(), pageBudget_.peak());
      (*context_.budgetObserver)("items", itemBudget_.limit(), itemBudget_.peak());
    }
    std::lock_guard lock(failureMutex_);
    if (failure_) return tl::unexpected(*failure_);
    return counts;
  }

 private:
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

  // The report's own ERROR line has said why; this stops the stages.
  bool reportFailed() {
    if (!context_.report || !context_.report->failed()) return false;
    fail(context_.label + " write report failed");
    return true;
  }

  // Starts `count` workers running `work(i)`; false, after failing the pipeline, when one of them
  // cannot be started (those started by then stop with the rest and are joined as always).
  template <typename Work>
  bool startWorkers(std::vector<std::thread>& workers, int64_t count, std::string_view role,
                    Work work) {
    for (int64_t i = 0; i < count; ++i) {
      auto started = startThread(role, [work, i] { work(i); });
      if (!started) {
        fail(context_.label + " " + started.error().message);
        return false;
      }
      workers.push_back(std::move(*started));
    }
    return true;
  }

  // Keeps the first fatal error and stops every stage.
  void fail(std::string message) {
    {
      std::lock_guard lock(failureMutex_);
      if (failure_) return;
      failure_ = Error{std::move(message)};
    }
    halt();
  }

  // Ends every stage: after a failure, or on a stop request (which marks the counts interrupted).
  void halt() {
    stopped_.store(true, std::memory_order_release);
    pages_.close();
    items_.close();
    pageBudget_.close();
    itemBudget_.close();
  }

  // Stages tell of themselves only while the pipeline runs normally: once it has failed, the
  // error is their last word.
  void tellStage(bool begins, Stage stage) const {
    if (stopped()) return;
    if (begins) {
      context_.events.tell(events::StageBegins{pass_.kind, stage, pass_.indexName});
    } else {
      context_.events.tell(events::StageEnds{pass_.kind, stage, pass_.indexName});
    }
  }

  void tellWorker(bool begins, Stage stage, int64_t worker) const {
    if (stopped() || !context_.events.detailed()) return;
    if (begins) {
      context_.events.tell(events::WorkerBegins{pass_.kind, stage, worker, totalSegments_});
    } else {
      context_.events.tell(events::WorkerEnds{pass_.kind, stage, worker, totalSegments_});
    }
  }

  // The last worker of a stage closes the stage's output queue.
  template <typename T>
  void stageEnded(std::atomic<int64_t>& left, Stage stage, BoundedQueue<T>& output) {
    if (left.fetch_sub(1) != 1) return;
    tellStage(false, stage);
    output.close();
    if (!stopped()) context_.events.tell(events::QueueClosed{pass_.kind, stage});
  }

  RateLimiter limiter(Stage stage, int64_t limit) const {
    if (context_.limitObserver && *context_.limitObserver) {
      (*context_.limitObserver)(pass_.kind, stage, limit);
    }
    return RateLimiter(limit, context_.clock);
  }

  // The segments to scan, and how many there are in all. Unsegmented, the one "segment" 0 is the
  // whole scan.
  void planSegments() {
    if (!pass_.segmented) {
      segments_ = {0};
      totalSegments_ = 1;
    } else if (pass_.segments.empty()) {
      for (int64_t s = 0; s < pass_.scanParallel; ++s) segments_.push_back(s);
      totalSegments_ = pass_.scanParallel;
    } else {
      segments_ = pass_.segments;
      totalSegments_ = pass_.totalSegments;
    }
    startKeys_.assign(segments_.size(), std::nullopt);
    if (!context_.ledger) return;
    std::vector<SegmentMark> remaining = context_.ledger->beginPass(pass_.number, segments_);
    segments_.clear();
    startKeys_.clear();
    for (auto& mark : remaining) {
      segments_.push_back(mark.segment);
      startKeys_.push_back(std::move(mark.startKey));
    }
  }

  // Scanner `worker` starts with the segment of its own number and then takes the next one not
  // yet taken, so that with one segment per scanner each scans the segment of its number.
  void scan(int64_t worker) {
    RateLimiter limiter = this->limiter(Stage::Scan, pass_.scanRate);
    auto next = static_cast<std::size_t>(worker);
    while (next < segments_.size() && !stopped()) {
      scanSegment(segments_[next], std::move(startKeys_[next]), limiter);
      next = nextSegment_.fetch_add(1);
    }
    stageEnded(scannersLeft_, Stage::Scan, pages_);
  }

  void scanSegment(int64_t segment, std::optional<AttributeMap> startKey, RateLimiter& limiter) {
    tellWorker(true, Stage::Scan, segment);
    ScanRequest request;
    request.tableName = pass_.roles.baseTable;
    if (pass_.kind == PassKind::Index) request.indexName = pass_.indexName;
    request.limit = pass_.pageLimit;
    request.consistentRead = pass_.consistentRead;
    request.projection = pass_.scanProjection;
    request.exclusiveStartKey = std::move(startKey);
    if (pass_.segmented) {
      request.segment = segment;
      request.totalSegments = totalSegments_;
    }
    while (!stopped() && !reportFailed()) {
      if (context_.ledger) context_.ledger->waitForRoom(segment, [this] { return stopped(); });
      if (stopped()) break;
      limiter.take();
      auto page = context_.scanned.scan(request);
      if (!page) {
        fail(context_.label + " " +
             scanFailure(pass_, segment, totalSegments_, page.error().message));
        break;
      }
      if (context_.progress) {
        context_.progress->addScanned(static_cast<int64_t>(page->items.size()));
      }
      PageTicket* ticket = nullptr;
      if (context_.ledger) ticket = &context_.ledger->openPage(segment, page->lastEvaluatedKey);
      request.exclusiveStartKey = std::move(page->lastEvaluatedKey);
      QueuedPage queued{std::move(*page), {}, sizeof(QueuedPage), ticket};
      queued.itemBytes.reserve(queued.page.items.size());
      for (const auto& item : queued.page.items) {
        queued.itemBytes.push_back(footprint(item));
        queued.bytes += queued.itemBytes.back();
      }
      const std::size_t bytes = queued.bytes;
      if (!pageBudget_.acquire(bytes)) break;
      if (!pages_.push(std::move(queued))) {
        pageBudget_.release(bytes);
        break;
      }
      if (!request.exclusiveStartKey) break;
    }
    tellWorker(false, Stage::Scan, segment);
  }

  void decode(int64_t worker) {
    tellWorker(true, Stage::Decode, worker);
    while (!stopped()) {
      auto page = pages_.pop();
      if (!page) break;
      const bool goOn = decodePage(*page);
      pageBudget_.release(page->bytes);
      if (!goOn) break;
    }
    tellWorker(false, Stage::Decode, worker);
    stageEnded(decodersLeft_, Stage::Decode, items_);
  }

  // Queues the page's sampled items; false when the pipeline stops meanwhile. The page is taken
  // apart: each item is moved out of it, with a copy of its key attributes beside it.
  bool decodePage(QueuedPage& queued) {
    auto& items = queued.page.items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (reportFailed()) return false;
      if (!context_.sampler.hit()) continue;
      AttributeMap& item = items[i];
      const AttributeValue* partition = nullptr;
      const AttributeValue* sort = nullptr;
      if (!findKey(item, partition, sort)) continue;
      // Decoded only if it is not identical to the peer's (item_check.h), but refused here if it
      // cannot be.
      if (auto decodable = checkDecodable(item); !decodable) {
        fail(context_.label + " unmarshal base item failed[" + decodable.error().message + "]");
        return false;
      }
      ScannedItem scanned{{}, {}, queued.itemBytes[i], queued.ticket};
      scanned.key.reserve(sort ? 2 : 1);
      if (partition) scanned.key.emplace_back(context_.keys.partitionKey, *partition);
      if (sort) scanned.key.emplace_back(context_.keys.sortKey, *sort);
      scanned.raw = std::move(item);
      const std::size_t bytes = scanned.bytes;
      if (!itemBudget_.acquire(bytes)) return false;
      // Counted before it can be settled; one that is never settled keeps its page open.
      if (queued.ticket) queued.ticket->addItem();
      if (!items_.push(std::move(scanned))) {
        itemBudget_.release(bytes);
        return false;
      }
    }
    if (queued.ticket) queued.ticket->seal();
    return true;
  }

  // The key attributes of a scanned item; false (after an ERROR line) when one is missing.
  bool findKey(const AttributeMap& item, const AttributeValue*& partition,
               const AttributeValue*& sort) const {
    const KeySchema& keys = context_.keys;
    if (!keys.partitionKey.empty()) {
      partition = findAttribute(item, keys.partitionKey);
      if (!partition) {
        context_.events.tell(events::KeyAttributeMissing{keys.partitionKey, false});
        return false;
      }
    }
    if (!keys.sortKey.empty()) {
      sort = findAttribute(item, keys.sortKey);
      if (!sort) {
        context_.events.tell(events::KeyAttributeMissing{keys.sortKey, true});
        return false;
      }
    }
    return true;
  }

  const PassPlan& pass_;
  const PipelineContext& context_;

  // Safe for concurrent use on their own.
  BoundedQueue<QueuedPage> pages_{kPageQueueCapacity};
  BoundedQueue<ScannedItem> items_{kItemQueueCapacity};
  ByteBudget pageBudget_;
  ByteBudget itemBudget_;

  // Set by run before any scanner starts, read-only afterwards.
  std::vector<int64_t> segments_;
  std::vector<std::optional<AttributeMap>> startKeys_;  // per segment; taken by its scanner
  int64_t totalSegments_ = 1;
  // The index in segments_ of the next segment no scanner has taken yet.
  std::atomic<std::size_t> nextSegment_{0};

  std::atomic<int64_t> scannersLeft_{0};
  std::atomic<int64_t> decodersLeft_{0};

  std::mutex failureMutex_;  // guards failure_
  std::optional<Error> failure_;
  std::atomic<bool> stopped_{false};  // set once failure_ is, or on a stop request
  std::atomic<bool> halted_{false};   // set on a stop request
};

}  // namespace

Result<TableSummary> runPipeline(const PassPlan& pass, const PipelineContext& context) {
  return PipelineRun(pass, context).run();
}

}  // namespace quorlet
