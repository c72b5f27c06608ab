#include "check/pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "check/footprint.h"
#include "check/lookup_stage.h"
#include "check/same_item.h"
#include "check/scan_join.h"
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
  // Where it was scanned, when the pass scans the peer too.
  int64_t segment = 0;
  JoinSide side = JoinSide::Base;
};

// The least a side of a segment may hold waiting for partners: room for a page or two of
// ordinary items, so that scans in step never wait on each other.
constexpr std::size_t kLeastWindowBytes = 256 << 10;

int64_t saturatingProduct(int64_t a, int64_t b) {
  if (a > 0 && b > std::numeric_limits<int64_t>::max() / a) {
    return std::numeric_limits<int64_t>::max();
  }
  return a * b;
}

// Counts each settled item into the run's progress on its way through: as compared, and as a
// finding when it is one (the peer's items of a pass that scans the peer count as findings only).
class CountingCheck final : public ItemCheck {
 public:
  CountingCheck(ItemCheck& inner, Progress& progress, bool compared = true)
      : inner_(inner), progress_(progress), compared_(compared) {}

  Outcome settle(ScannedItem& item, const PeerAnswer& answer) override {
    const Outcome outcome = inner_.settle(item, answer);
    if (compared_) progress_.addCompared();
    if (outcome != Outcome::Equal) progress_.addFinding();
    return outcome;
  }

 private:
  ItemCheck& inner_;
  Progress& progress_;
  const bool compared_;
};

// Counts the leftovers of a join whose lookups found them: the other scan should have brought
// them. Items the scans paired and that go to a lookup for their record are not counted.
class LeftoverCheck final : public ItemCheck {
 public:
  LeftoverCheck(ItemCheck& inner, std::atomic<int64_t>& found) : inner_(inner), found_(found) {}

  Outcome settle(ScannedItem& item, const PeerAnswer& answer) override {
    const bool unpaired = !item.paired && answer.item != nullptr;
    const Outcome outcome = inner_.settle(item, answer);
    if (unpaired) found_.fetch_add(1, std::memory_order_relaxed);
    return outcome;
  }

 private:
  ItemCheck& inner_;
  std::atomic<int64_t>& found_;
};

// The fatal error of a scan of `segment` (out of `total`) that failed with `cause`, after the
// label.
std::string scanFailure(const PassPlan& pass, int64_t segment, int64_t total,
                        const std::string& cause, JoinSide side = JoinSide::Base) {
  if (side == JoinSide::Peer) {
    if (pass.kind == PassKind::Index) {
      return fmt::format("peer fetcherIndex scan index[{}] failed[{}]", pass.indexName, cause);
    }
    return fmt::format("peer fetcher segment={}/{} scan failed[{}]", segment, total, cause);
  }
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
        itemBudget_(pass.itemBytes, pass.itemBytes / kItemSlackDivisor),
        peerItemBudget_(pass.itemBytes, pass.itemBytes / kItemSlackDivisor) {}

  Result<PassCounts> run() {
    planSegments();
    const auto scanners =
        std::min<int64_t>(pass_.scanParallel, static_cast<int64_t>(segments_.size()));
    nextSegment_ = static_cast<std::size_t>(scanners);
    // With the peer scanned, each lane is a scanner of either side.
    scannersLeft_ = pass_.peerScanned ? 2 * scanners : scanners;
    // A resumed pass may have nothing left to scan: the decoders find the page queue closed.
    if (scanners == 0) pages_.close();
    if (pass_.peerScanned) openJoin(scanners);
    // The lookups of what the scans did not pair are counted apart too.
    ReadUnitMeter* lookupMeter = context_.meter;
    if (pass_.peerScanned && context_.meter) {
      lookupMeter = &leftoverMeter_.emplace(ReadUnits{}, context_.meter);
    }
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
    // Before any worker starts: with the peer scanned, the decoders settle pairs with them.
    std::optional<CountingCheck> counting;
    if (context_.progress) counting.emplace(context_.itemCheck, *context_.progress);
    ItemCheck& itemCheck = counting ? static_cast<ItemCheck&>(*counting) : context_.itemCheck;
    checked_ = &itemCheck;
    std::optional<CountingCheck> peerCounting;
    if (context_.progress && context_.peerCheck) {
      peerCounting.emplace(*context_.peerCheck, *context_.progress, false);
    }
    peerChecked_ = peerCounting ? &*peerCounting : context_.peerCheck;
    std::vector<std::thread> workers;
    tellStage(true, Stage::Decode);
    const bool decoding =
        startWorkers(workers, pass_.decoders, "decoder", [this](int64_t i) { decode(i); });
    tellStage(true, Stage::Scan);
    if (decoding && pass_.peerScanned) {
      startLanes(workers, scanners);
    } else if (decoding) {
      startWorkers(workers, scanners, "scanner", [this](int64_t i) { scan(i); });
    }

    // The leftovers' lookups count what they find.
    std::optional<LeftoverCheck> baseLeftovers;
    std::optional<LeftoverCheck> peerLeftovers;
    if (pass_.peerScanned) baseLeftovers.emplace(itemCheck, unpairedFound_[0]);
    if (pass_.peerScanned && peerChecked_) peerLeftovers.emplace(*peerChecked_, unpairedFound_[1]);
    // The peer's leftovers are looked up in the base on a dispatcher of their own.
    std::optional<TableSummary> peerLookedUp;
    std::thread peerLookups;
    std::optional<RateLimiter> peerLimiter;
    if (pass_.peerScanned && pass_.lookUpPeerLeftovers && peerChecked_) {
      peerLimiter.emplace(
          this->limiter(Stage::Lookup, saturatingProduct(pass_.checkParallel, pass_.lookupRate)));
      auto started =
          startThread("lookup", [this, &peerLookedUp, &peerLimiter, &peerLeftovers, lookupMeter] {
            LookupStage lookups(
                {pass_.checkParallel, pass_.lookupBatchSize, pass_.settleThreads,
                 pass_.consistentRead, pass_.peerLeftoverProjection},
                {context_.scanned, pass_.roles.baseTable, context_.keys, *peerLeftovers,
                 context_.clock, *peerLimiter, context_.events, lookupMeter, pass_.roles.base});
            auto looked = lookups.run(peerItems_, peerItemBudget_, stopped_);
            if (!looked) fail(context_.label + " " + looked.error().message);
            if (looked) peerLookedUp = *looked;
          });
      if (started) {
        peerLookups = std::move(*started);
      } else {
        fail(context_.label + " " + started.error().message);
      }
    }
    LookupStage lookups({pass_.checkParallel, pass_.lookupBatchSize, pass_.settleThreads,
                         pass_.consistentRead, pass_.lookupProjection},
                        {context_.lookedUp, pass_.roles.peerTable, context_.keys,
                         baseLeftovers ? static_cast<ItemCheck&>(*baseLeftovers) : itemCheck,
                         context_.clock, limiter, context_.events, lookupMeter,
                         pass_.roles.base == Side::Source ? Side::Target : Side::Source});
    auto looked = lookups.run(items_, itemBudget_, stopped_);
    if (!looked) fail(context_.label + " " + looked.error().message);
    TableSummary counts = looked ? *looked : TableSummary{};
    if (peerLookups.joinable()) peerLookups.join();
    for (int64_t i = 0; i < pass_.checkParallel; ++i) tellWorker(false, Stage::Lookup, i);
    tellStage(false, Stage::Lookup);
    for (auto& worker : workers) worker.join();
    onStop.reset();

    PassCounts result{counts, std::nullopt, std::nullopt};
    if (pass_.peerScanned) joinedCounts(result, peerLookedUp);
    if (leftoverMeter_) result.leftoverUnits = leftoverMeter_->total();
    result.unpairedFound = unpairedFound_[0].load() + unpairedFound_[1].load();
    // With a checkpoint, the pass counts what its committed pages came to, so that its summary
    // matches the findings in the report even when a stop left pages open.
    if (context_.ledger) {
      result.base = context_.ledger->committedCounts();
      if (result.peer) result.peer = context_.ledger->committedPeerCounts();
    }
    result.base.interrupted = halted_.load(std::memory_order_acquire);
    if (result.peer) result.peer->interrupted = result.base.interrupted;

    if (context_.budgetObserver && *context_.budgetObserver) {
      (*context_.budgetObserver)("pages", pageBudget_.limit(), pageBudget_.peak());
      (*context_.budgetObserver)("items", itemBudget_.limit(), itemBudget_.peak());
      if (join_) {
        (*context_.budgetObserver)("join", pass_.joinBytes, join_->peakBytes());
        (*context_.budgetObserver)("peer items", peerItemBudget_.limit(), peerItemBudget_.peak());
      }
    }
    std::lock_guard lock(failureMutex_);
    if (failure_) return tl::unexpected(*failure_);
    return result;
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

  // Two scanners per lane, one of each side. A lane whose second scanner cannot be started lets
  // its first go on alone, to see the failure and end.
  void startLanes(std::vector<std::thread>& workers, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      lanes_.push_back(std::make_unique<Lane>(*this, static_cast<std::size_t>(i)));
    }
    for (auto& lane : lanes_) {
      for (JoinSide side : {JoinSide::Base, JoinSide::Peer}) {
        auto started =
            startThread("scanner", [this, &lane = *lane, side] { scanLane(lane, side); });
        if (!started) {
          fail(context_.label + " " + started.error().message);
          if (side == JoinSide::Peer) lane->barrier.arrive_and_drop();
          return;
        }
        workers.push_back(std::move(*started));
      }
    }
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
    peerItems_.close();
    pageBudget_.close();
    itemBudget_.close();
    peerItemBudget_.close();
    if (join_) join_->close();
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

  // The last worker of a stage closes the stage's output queue (and the peer's leftovers' queue,
  // which the decoders feed too).
  template <typename T>
  void stageEnded(std::atomic<int64_t>& left, Stage stage, BoundedQueue<T>& output) {
    if (left.fetch_sub(1) != 1) return;
    tellStage(false, stage);
    output.close();
    if (stage == Stage::Decode) peerItems_.close();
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
    baseThrough_.assign(segments_.size(), false);
    peerMarks_.assign(segments_.size(), ScanMark{});
    if (!context_.ledger) return;
    std::vector<SegmentMark> remaining =
        context_.ledger->beginPass(pass_.number, segments_, pass_.peerScanned);
    segments_.clear();
    startKeys_.clear();
    baseThrough_.clear();
    peerMarks_.clear();
    for (auto& mark : remaining) {
      segments_.push_back(mark.segment);
      startKeys_.push_back(std::move(mark.startKey));
      baseThrough_.push_back(mark.done);
      peerMarks_.push_back(mark.peer.value_or(ScanMark{}));
    }
  }

  // ---- the peer scanned beside the base -----------------------------------------------------

  // A lane's two scanners work on one segment (`current`, an index into segments_) and take the
  // next one together once both are through with it.
  struct NextSegment {
    PipelineRun* run;
    std::size_t* current;
    void operator()() noexcept { *current = run->nextSegment_.fetch_add(1); }
  };
  struct Lane {
    Lane(PipelineRun& run, std::size_t first)
        : current(first), barrier(2, NextSegment{&run, &current}) {}
    std::size_t current;  // written by the barrier's completion only, while both scanners wait
    std::barrier<NextSegment> barrier;
  };

  // The join's window per side of a segment: the budget shared by every segment scanned at once.
  void openJoin(int64_t lanes) {
    const auto shares = static_cast<std::size_t>(2 * std::max<int64_t>(lanes, 1));
    const std::size_t window = std::max(pass_.joinBytes / shares, kLeastWindowBytes);
    join_.emplace(context_.keys, window,
                  ScanJoin::Sinks{[this](ScannedItem base, ScannedItem peer) {
                                    settlePair(std::move(base), std::move(peer));
                                  },
                                  [this](JoinSide side, ScannedItem item) {
                                    return leftOver(side, std::move(item));
                                  }});
  }

  void scanLane(Lane& lane, JoinSide side) {
    RateLimiter limiter = this->limiter(Stage::Scan, pass_.scanRate);
    while (lane.current < segments_.size() && !stopped()) {
      scanJoined(lane.current, side, limiter);
      lane.barrier.arrive_and_wait();
    }
    // The other scanner of the lane goes on alone (to its end, or to see the stop).
    lane.barrier.arrive_and_drop();
    stageEnded(scannersLeft_, Stage::Scan, pages_);
  }

  // One side's scan of the segment at `at` in segments_.
  void scanJoined(std::size_t at, JoinSide side, RateLimiter& limiter) {
    const int64_t segment = segments_[at];
    const bool peer = side == JoinSide::Peer;
    if (peer ? peerMarks_[at].done : baseThrough_[at]) {
      join_->scanEnded(segment, side);
      return;
    }
    scanSegment(segment, side,
                peer ? std::move(peerMarks_[at].startKey) : std::move(startKeys_[at]), limiter);
  }

  // A pair from the join: the peer's item is found in the base, the base's is compared with the
  // peer's. In an index pass, a pair that is not identical at once is looked up too (still
  // counted as paired).
  void settlePair(ScannedItem base, ScannedItem peer) {
    peer.paired = true;
    if (peerChecked_) {
      peerPairs_.add(peerChecked_->settle(peer, PeerAnswer::found(base.raw)));
      ++matched_[1];
    } else if (peer.page) {
      peer.page->settle(Outcome::Equal, std::nullopt, true);
    }
    base.paired = true;
    ++matched_[0];
    if (context_.pairFilter && !identicalOnTheWire(base.raw, peer.raw, *context_.pairFilter)) {
      hand(std::move(base), itemBudget_, items_);
      return;
    }
    basePairs_.add(checked_->settle(base, PeerAnswer::found(peer.raw)));
  }

  // An item the scans did not pair: the base's is looked up in the peer; the peer's in the base
  // by its key alone (or, in an index pass, dropped). False once the pipeline stops.
  bool leftOver(JoinSide side, ScannedItem item) {
    if (side == JoinSide::Base) {
      ++lookedUp_[0];
      return hand(std::move(item), itemBudget_, items_);
    }
    if (!pass_.lookUpPeerLeftovers || !peerChecked_) {
      if (item.page) item.page->settle(Outcome::Equal, std::nullopt, false);
      return true;
    }
    ++lookedUp_[1];
    // Only its key is needed from here on.
    item.raw = AttributeMap{};
    item.data = ValueMap{};
    item.bytes = sizeof(ScannedItem) + footprint(item.key);
    return hand(std::move(item), peerItemBudget_, peerItems_);
  }

  // Holds the item against `budget` and queues it; false when the pipeline stops meanwhile.
  bool hand(ScannedItem item, ByteBudget& budget, BoundedQueue<ScannedItem>& queue) {
    const std::size_t bytes = item.bytes;
    if (!budget.acquire(bytes)) return false;
    if (!queue.push(std::move(item))) {
      budget.release(bytes);
      return false;
    }
    return true;
  }

  // The pass's counts: the pairs settled at once and the leftovers' lookups, on each side.
  void joinedCounts(PassCounts& result, const std::optional<TableSummary>& peerLookedUp) {
    addCounts(result.base, basePairs_.total());
    result.base.scanMatched = matched_[0].load();
    result.base.lookedUp = lookedUp_[0].load();
    if (!peerChecked_ || !pass_.lookUpPeerLeftovers) return;
    TableSummary peer = peerPairs_.total();
    if (peerLookedUp) addCounts(peer, *peerLookedUp);
    peer.scanMatched = matched_[1].load();
    peer.lookedUp = lookedUp_[1].load();
    result.peer = peer;
  }

  // Holds the page against the page budget and queues it for the decoders; false when the
  // pipeline stops meanwhile.
  bool queuePage(ScanPage page, PageTicket* ticket, int64_t segment, JoinSide side) {
    QueuedPage queued{std::move(page), {}, sizeof(QueuedPage), ticket, segment, side};
    queued.itemBytes.reserve(queued.page.items.size());
    for (const auto& item : queued.page.items) {
      queued.itemBytes.push_back(footprint(item));
      queued.bytes += queued.itemBytes.back();
    }
    const std::size_t bytes = queued.bytes;
    if (!pageBudget_.acquire(bytes)) return false;
    if (join_) join_->pageQueued(segment, side);
    if (!pages_.push(std::move(queued))) {
      pageBudget_.release(bytes);
      return false;
    }
    return true;
  }

  // ---- the base scanned, the peer looked up ------------------------------------------------

  // Scanner `worker` starts with the segment of its own number and then takes the next one not
  // yet taken, so that with one segment per scanner each scans the segment of its number.
  void scan(int64_t worker) {
    RateLimiter limiter = this->limiter(Stage::Scan, pass_.scanRate);
    auto next = static_cast<std::size_t>(worker);
    while (next < segments_.size() && !stopped()) {
      scanSegment(segments_[next], JoinSide::Base, std::move(startKeys_[next]), limiter);
      next = nextSegment_.fetch_add(1);
    }
    stageEnded(scannersLeft_, Stage::Scan, pages_);
  }

  // One side's scan of `segment` from `startKey`, page after page. With the peer scanned, the
  // join says when the scan may read its next page (and, with a ledger, asks the ledger too).
  void scanSegment(int64_t segment, JoinSide side, std::optional<AttributeMap> startKey,
                   RateLimiter& limiter) {
    const bool peer = side == JoinSide::Peer;
    tellWorker(true, Stage::Scan, segment);
    ScanRequest request;
    request.tableName = peer ? pass_.roles.peerTable : pass_.roles.baseTable;
    if (pass_.kind == PassKind::Index) request.indexName = pass_.indexName;
    request.limit = pass_.pageLimit;
    request.consistentRead = pass_.consistentRead;
    request.projection = pass_.scanProjection;
    request.exclusiveStartKey = std::move(startKey);
    if (pass_.segmented) {
      request.segment = segment;
      request.totalSegments = totalSegments_;
    }
    DynamoClient& client = peer ? context_.lookedUp : context_.scanned;
    const Side scannedSide = peer ? reversed(pass_.roles).base : pass_.roles.base;
    PageLedger* ledger = context_.ledger;
    const ScanJoin::HeldBy ledgerRoom =
        ledger && join_
            ? ScanJoin::HeldBy([ledger, segment, peer] { return ledger->heldBy(segment, peer); })
            : nullptr;
    while (!stopped() && !reportFailed()) {
      if (join_) {
        if (!join_->waitForRoom(segment, side, ledgerRoom)) break;
      } else if (ledger) {
        ledger->waitForRoom(segment, [this] { return stopped(); });
      }
      if (stopped()) break;
      limiter.take();
      auto page = client.scan(request);
      if (!page) {
        fail(context_.label + " " +
             scanFailure(pass_, segment, totalSegments_, page.error().message, side));
        break;
      }
      if (context_.progress) {
        const auto count = static_cast<int64_t>(page->items.size());
        peer ? context_.progress->addPeerScanned(count) : context_.progress->addScanned(count);
      }
      if (context_.meter) context_.meter->add(scannedSide, page->consumedUnits);
      PageTicket* ticket = nullptr;
      if (ledger) ticket = &ledger->openPage(segment, page->lastEvaluatedKey, peer);
      request.exclusiveStartKey = std::move(page->lastEvaluatedKey);
      if (!queuePage(std::move(*page), ticket, segment, side)) break;
      if (!request.exclusiveStartKey) break;
    }
    if (join_) join_->scanEnded(segment, side);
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
    const bool peer = queued.side == JoinSide::Peer;
    // With the peer scanned, the page's items go to the join together.
    std::vector<ScannedItem> joined;
    if (join_) joined.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (reportFailed()) return false;
      // A pass that scans the peer reads every item (a sample is refused with it).
      if (!join_ && !context_.sampler.hit()) continue;
      AttributeMap& item = items[i];
      const AttributeValue* partition = nullptr;
      const AttributeValue* sort = nullptr;
      if (!findKey(item, partition, sort)) continue;
      ScannedItem scanned{{}, {}, queued.itemBytes[i], queued.ticket};
      scanned.key.reserve(sort ? 2 : 1);
      if (partition) scanned.key.emplace_back(context_.keys.partitionKey, *partition);
      if (sort) scanned.key.emplace_back(context_.keys.sortKey, *sort);
      // Decoded only if it is not identical to the peer's (item_check.h), but refused here if it
      // cannot be. Of a peer's scanned item only the key must decode here: the rest is judged
      // by the comparison, as the answer of a lookup is.
      if (auto decodable = checkDecodable(peer ? scanned.key : item); !decodable) {
        fail(context_.label +
             (peer ? " unmarshal peer item failed[" : " unmarshal base item failed[") +
             decodable.error().message + "]");
        return false;
      }
      scanned.raw = std::move(item);
      // Counted before it can be settled; one that is never settled keeps its page open.
      if (queued.ticket) queued.ticket->addItem();
      if (join_) {
        joined.push_back(std::move(scanned));
        continue;
      }
      if (!hand(std::move(scanned), itemBudget_, items_)) return false;
    }
    if (join_ && !join_->offerPage(queued.segment, queued.side, joined)) return false;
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
  // When the peer is scanned: the join, and the peer's leftovers on their way to the base.
  std::optional<ScanJoin> join_;
  BoundedQueue<ScannedItem> peerItems_{kItemQueueCapacity};
  ByteBudget peerItemBudget_;
  OutcomeCounter basePairs_;
  OutcomeCounter peerPairs_;
  std::atomic<int64_t> matched_[2] = {0, 0};    // items paired by the scans, base and peer
  std::atomic<int64_t> lookedUp_[2] = {0, 0};   // items that had to be looked up instead
  std::optional<ReadUnitMeter> leftoverMeter_;  // what their lookups consumed, part of the pass's
  std::atomic<int64_t> unpairedFound_[2] = {0, 0};  // of those, found by their lookup

  // Set by run before any scanner starts, read-only afterwards.
  std::vector<int64_t> segments_;
  std::vector<std::optional<AttributeMap>> startKeys_;  // per segment; taken by its scanner
  std::vector<bool> baseThrough_;    // per segment: the base's scan of it was through before
  std::vector<ScanMark> peerMarks_;  // per segment: where the peer's scan goes on
  int64_t totalSegments_ = 1;
  std::vector<std::unique_ptr<Lane>> lanes_;
  // The checks the pairs are settled with (with the progress counting around them). Set before
  // the first scanner starts.
  ItemCheck* checked_ = nullptr;
  ItemCheck* peerChecked_ = nullptr;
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

Result<PassCounts> runPipeline(const PassPlan& pass, const PipelineContext& context) {
  return PipelineRun(pass, context).run();
}

}  // namespace quorlet
