#include "check/pipeline.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "check/bounded_queue.h"
#include "check/log_text.h"
#include "check/rate_limiter.h"
#include "value/decode.h"

namespace quorlet {
namespace {

constexpr std::size_t kPageQueueCapacity = 512;
constexpr std::size_t kItemQueueCapacity = 4096;

// One run of a pipeline: its queues, its first error and its counters. Lives on the stack of
// runPipeline, which joins every worker before it goes.
class PipelineRun {
 public:
  PipelineRun(const PipelineSpec& spec, const PipelineContext& context)
      : spec_(spec), context_(context) {}

  Result<TableSummary> run() {
    scannersLeft_ = spec_.scanners;
    decodersLeft_ = spec_.decoders;
    // Consumers first, so that each stage is waiting when the one before it starts to deliver.
    std::vector<std::thread> workers;
    for (int64_t i = 0; i < spec_.lookups; ++i) workers.emplace_back([this, i] { lookUp(i); });
    for (int64_t i = 0; i < spec_.decoders; ++i) workers.emplace_back([this, i] { decode(i); });
    for (int64_t i = 0; i < spec_.scanners; ++i) workers.emplace_back([this, i] { scan(i); });
    for (auto& worker : workers) worker.join();

    std::lock_guard lock(failureMutex_);
    if (failure_) return tl::unexpected(*failure_);
    return TableSummary{compared_.load(), diff_.load(), missing_.load(), error_.load()};
  }

 private:
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

  // Keeps the first fatal error and stops every stage.
  void fail(std::string message) {
    {
      std::lock_guard lock(failureMutex_);
      if (failure_) return;
      failure_ = Error{std::move(message)};
    }
    stopped_.store(true, std::memory_order_release);
    pages_.close();
    items_.close();
  }

  void announceStart(const WorkerLines& lines, int64_t worker) const {
    announce(lines.level, lines.started, worker);
  }
  void announceEnd(const WorkerLines& lines, int64_t worker) const {
    announce(lines.level, lines.finished, worker);
  }

  // A stage's lines are printed only while the pipeline runs normally: once it has failed, the
  // error is the last word of the stages.
  void announce(logging::Level level, const std::function<std::string(int64_t)>& text,
                int64_t worker) const {
    if (!text || stopped() || !logging::enabled(level)) return;
    const std::string message = text(worker);
    if (level == logging::Level::Info) {
      logging::info("{} {}", context_.roles.label, message);
    } else {
      logging::debug("{} {}", context_.roles.label, message);
    }
  }

  // The last worker of a stage closes the stage's output queue.
  template <typename T>
  void stageEnded(std::atomic<int64_t>& left, BoundedQueue<T>& output,
                  const std::string& doneLine) {
    if (left.fetch_sub(1) != 1) return;
    output.close();
    if (!doneLine.empty() && !stopped()) logging::info("{} {}", context_.roles.label, doneLine);
  }

  RateLimiter limiter(const std::string& name, int64_t limit) const {
    if (context_.limitObserver && *context_.limitObserver) (*context_.limitObserver)(name, limit);
    return RateLimiter(limit, context_.clock);
  }

  void scan(int64_t worker) {
    announceStart(spec_.scanLines, worker);
    RateLimiter limiter = this->limiter(spec_.scanLimiterName, spec_.scanLimit);
    ScanRequest request;
    request.tableName = context_.roles.baseTable;
    request.indexName = spec_.indexName;
    request.limit = spec_.pageSize;
    if (!spec_.indexName) {
      request.segment = worker;
      request.totalSegments = spec_.scanners;
    }
    while (!stopped()) {
      limiter.take();
      auto page = context_.base.scan(request);
      if (!page) {
        fail(context_.roles.label + " " + spec_.scanFailed(worker, page.error().message));
        break;
      }
      request.exclusiveStartKey = std::move(page->lastEvaluatedKey);
      if (!pages_.push(std::move(*page)) || !request.exclusiveStartKey) break;
    }
    announceEnd(spec_.scanLines, worker);
    stageEnded(scannersLeft_, pages_, spec_.scansDoneLine);
  }

  void decode(int64_t worker) {
    announceStart(spec_.decodeLines, worker);
    while (!stopped()) {
      auto page = pages_.pop();
      if (!page) break;
      for (const auto& item : page->items) {
        if (!context_.sampler.hit()) continue;
        auto key = keyOf(item);
        if (!key) continue;
        auto data = decodeAttributeMap(item);
        if (!data) {
          fail(context_.roles.label + " unmarshal base item failed[" + data.error().message + "]");
          break;
        }
        if (!items_.push(ScannedItem{std::move(*key), std::move(*data)})) break;
      }
    }
    announceEnd(spec_.decodeLines, worker);
    stageEnded(decodersLeft_, items_, spec_.decodesDoneLine);
  }

  void lookUp(int64_t worker) {
    announceStart(spec_.lookupLines, worker);
    RateLimiter limiter = this->limiter(spec_.lookupLimiterName, spec_.lookupLimit);
    while (!stopped()) {
      auto item = items_.pop();
      if (!item) break;
      logging::debug("{} query peer with key: {}", context_.roles.label, RawKeyText{&item->key});
      limiter.take();
      compared_.fetch_add(1, std::memory_order_relaxed);
      switch (context_.itemCheck.check(std::move(*item))) {
        case Outcome::Equal:
          break;
        case Outcome::Diff:
          diff_.fetch_add(1, std::memory_order_relaxed);
          break;
        case Outcome::Missing:
          missing_.fetch_add(1, std::memory_order_relaxed);
          break;
        case Outcome::Error:
          error_.fetch_add(1, std::memory_order_relaxed);
          break;
      }
    }
    announceEnd(spec_.lookupLines, worker);
  }

  // The key attributes of a scanned item; none (after an ERROR line) when one is missing.
  std::optional<AttributeMap> keyOf(const AttributeMap& item) const {
    const KeySchema& keys = context_.keys;
    AttributeMap key;
    if (!keys.partitionKey.empty()) {
      const AttributeValue* value = findAttribute(item, keys.partitionKey);
      if (!value) {
        logging::error("{} base item missing primary key field[{}]", context_.roles.label,
                       keys.partitionKey);
        return std::nullopt;
      }
      key.emplace_back(keys.partitionKey, *value);
    }
    if (!keys.sortKey.empty()) {
      const AttributeValue* value = findAttribute(item, keys.sortKey);
      if (!value) {
        logging::error("{} base item missing sort key field[{}]", context_.roles.label,
                       keys.sortKey);
        return std::nullopt;
      }
      key.emplace_back(keys.sortKey, *value);
    }
    return key;
  }

  const PipelineSpec& spec_;
  const PipelineContext& context_;

  // Safe for concurrent use on their own.
  BoundedQueue<ScanPage> pages_{kPageQueueCapacity};
  BoundedQueue<ScannedItem> items_{kItemQueueCapacity};

  std::atomic<int64_t> scannersLeft_{0};
  std::atomic<int64_t> decodersLeft_{0};

  std::mutex failureMutex_;  // guards failure_
  std::optional<Error> failure_;
  std::atomic<bool> stopped_{false};  // set once failure_ is

  // Raised by the lookup workers, read after they have been joined.
  std::atomic<int64_t> compared_{0};
  std::atomic<int64_t> diff_{0};
  std::atomic<int64_t> missing_{0};
  std::atomic<int64_t> error_{0};
};

}  // namespace

Result<TableSummary> runPipeline(const PipelineSpec& spec, const PipelineContext& context) {
  return PipelineRun(spec, context).run();
}

}  // namespace quorlet
