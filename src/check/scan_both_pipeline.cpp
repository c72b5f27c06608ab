#include "check/scan_both_pipeline.h"

#include <algorithm>
#include <functional>

#include "check/footprint.h"
#include "check/pass_lookups.h"
#include "check/same_item.h"
#include "flow/thread_start.h"

namespace quorlet {
namespace {

using events::Stage;

// The least a side of a segment may hold waiting for partners: room for a page or two of
// ordinary items, so that scans in step never wait on each other.
constexpr std::size_t kLeastWindowBytes = 256 << 10;

// The join's window per side of a segment: the budget shared by every segment scanned at once.
std::size_t joinWindow(const PassPlan& pass, int64_t lanes) {
  const auto shares = static_cast<std::size_t>(2 * std::max<int64_t>(lanes, 1));
  return std::max(pass.joinBytes / shares, kLeastWindowBytes);
}

}  // namespace

ScanBothPipeline::ScanBothPipeline(const PassPlan& pass, const PipelineContext& context)
    : pass_(pass),
      context_(context),
      segments_(PassSegments::of(pass, context.ledger)),
      // Pages waiting for their partners in the join are held against the pages' budget too.
      pages_(pass.pageBytes + pass.joinBytes),
      items_(pass.itemBytes),
      peerItems_(pass.itemBytes),
      join_(context.keys, joinWindow(pass, laneCount()), joinSinks(), &pages_.budget()),
      control_(pass, context, [this] { closeAll(); }),
      scansEnd_(control_, Stage::Scan, [this] { pages_.closeQueue(); }),
      decodesEnd_(control_, Stage::Decode,
                  [this] {
                    items_.closeQueue();
                    peerItems_.closeQueue();
                  }),
      pacing_(join_, context.ledger),
      decoded_(join_),
      scanner_({.pass = pass,
                .context = context,
                .control = control_,
                .pages = pages_,
                .pacing = pacing_,
                .totalSegments = segments_.totalSegments}),
      decoder_({.context = context,
                .control = control_,
                .pages = pages_,
                .out = decoded_,
                .end = decodesEnd_}) {
  control_.setTotalSegments(segments_.totalSegments);
}

int64_t ScanBothPipeline::laneCount() const {
  return std::min<int64_t>(pass_.scanParallel, static_cast<int64_t>(segments_.size()));
}

ScanJoin::Sinks ScanBothPipeline::joinSinks() {
  return ScanJoin::Sinks{
      [this](ScannedItem base, ScannedItem peer) { settlePair(std::move(base), std::move(peer)); },
      [this](JoinSide side, ScannedItem item) { return leftOver(side, std::move(item)); }};
}

bool ScanBothPipeline::JoinPacing::waitForRoom(int64_t segment, JoinSide side) {
  const bool peer = side == JoinSide::Peer;
  PageLedger* ledger = ledger_;
  ScanJoin::HeldBy heldBy;
  if (ledger) heldBy = [ledger, segment, peer] { return ledger->heldBy(segment, peer); };
  return join_.waitForRoom(segment, side, heldBy);
}

void ScanBothPipeline::closeAll() {
  pages_.close();
  items_.close();
  peerItems_.close();
  join_.close();
}

CheckResult<PassCounts> ScanBothPipeline::run() {
  const int64_t lanes = laneCount();
  nextSegment_ = static_cast<std::size_t>(lanes);
  scansEnd_.expect(2 * lanes);
  decodesEnd_.expect(pass_.decoders);
  // A resumed pass may have nothing left to scan: the decoders find the page queue closed.
  if (lanes == 0) pages_.closeQueue();
  // The lookups of what the scans did not pair are counted apart too.
  ReadUnitMeter* lookupMeter =
      context_.meter ? &leftoverMeter_.emplace(ReadUnits{}, context_.meter) : nullptr;
  PipelineControl::StopWatch watch;
  control_.watchStop(watch);
  // Consumers first, so that each stage is waiting when the one before it starts to deliver.
  control_.tellStage(true, Stage::Lookup);
  for (int64_t i = 0; i < pass_.checkParallel; ++i) control_.tellWorker(true, Stage::Lookup, i);
  RateLimiter limiter =
      control_.limiter(Stage::Lookup, saturatingProduct(pass_.checkParallel, pass_.lookupRate));
  prepareChecks();
  std::vector<std::thread> workers;
  startWorkers(workers, lanes);
  std::optional<TableSummary> peerLookedUp;
  std::thread peerLookups = startPeerLookups(peerLookedUp, lookupMeter);
  auto looked = lookUpBaseLeftovers(limiter, lookupMeter);
  if (peerLookups.joinable()) peerLookups.join();
  for (int64_t i = 0; i < pass_.checkParallel; ++i) control_.tellWorker(false, Stage::Lookup, i);
  control_.tellStage(false, Stage::Lookup);
  for (auto& worker : workers) worker.join();
  watch.reset();

  PassCounts result =
      counts(looked ? std::optional<TableSummary>(*looked) : std::nullopt, peerLookedUp);
  closeCounts(result, context_, control_.halted());
  tellBudgets();
  if (auto failure = control_.failure()) return tl::unexpected(std::move(*failure));
  return result;
}

void ScanBothPipeline::prepareChecks() {
  if (context_.progress) counting_.emplace(context_.itemCheck, *context_.progress);
  checked_ = counting_ ? static_cast<ItemCheck*>(&*counting_) : &context_.itemCheck;
  if (context_.progress && context_.peerCheck) {
    peerCounting_.emplace(*context_.peerCheck, *context_.progress, false);
  }
  peerChecked_ = peerCounting_ ? &*peerCounting_ : context_.peerCheck;
  // The leftovers' lookups count what they find.
  baseLeftovers_.emplace(*checked_, unpairedFound_[0], context_.indexKeys);
  if (peerChecked_) peerLeftovers_.emplace(*peerChecked_, unpairedFound_[1], context_.indexKeys);
}

void ScanBothPipeline::startWorkers(std::vector<std::thread>& workers, int64_t lanes) {
  control_.tellStage(true, Stage::Decode);
  const bool decoding = control_.startWorkers(workers, pass_.decoders, "decoder",
                                              [this](int64_t i) { decoder_.run(i); });
  control_.tellStage(true, Stage::Scan);
  if (decoding) startLanes(workers, lanes);
}

// A lane whose second scanner cannot be started lets its first go on alone, to see the failure
// and end.
void ScanBothPipeline::startLanes(std::vector<std::thread>& workers, int64_t lanes) {
  for (int64_t i = 0; i < lanes; ++i) {
    lanes_.push_back(std::make_unique<Lane>(nextSegment_, static_cast<std::size_t>(i)));
  }
  for (auto& lane : lanes_) {
    for (JoinSide side : {JoinSide::Base, JoinSide::Peer}) {
      auto started = startThread("scanner", [this, &lane = *lane, side] { scanLane(lane, side); });
      if (!started) {
        control_.fail(failure::ThreadNotStarted{"scanner"}, started.error());
        if (side == JoinSide::Peer) lane->barrier.arrive_and_drop();
        return;
      }
      workers.push_back(std::move(*started));
    }
  }
}

void ScanBothPipeline::scanLane(Lane& lane, JoinSide side) {
  RateLimiter limiter = control_.limiter(Stage::Scan, pass_.scanRate);
  while (lane.current < segments_.size() && !control_.stopped()) {
    scanJoined(lane.current, side, limiter);
    lane.barrier.arrive_and_wait();
  }
  // The other scanner of the lane goes on alone (to its end, or to see the stop).
  lane.barrier.arrive_and_drop();
  scansEnd_.workerEnded();
}

void ScanBothPipeline::scanJoined(std::size_t at, JoinSide side, RateLimiter& limiter) {
  const int64_t segment = segments_.segments[at];
  const bool peer = side == JoinSide::Peer;
  if (peer ? segments_.peerMarks[at].done : segments_.baseThrough[at]) {
    join_.scanEnded(segment, side);
    return;
  }
  scanner_.scan(
      segment, side,
      peer ? std::move(segments_.peerMarks[at].startKey) : std::move(segments_.startKeys[at]),
      limiter);
}

std::thread ScanBothPipeline::startPeerLookups(std::optional<TableSummary>& counts,
                                               ReadUnitMeter* meter) {
  if (!pass_.lookUpPeerLeftovers || !peerChecked_) return {};
  // Made here, so that the limit observer is told on the pipeline's own thread.
  peerLimiter_.emplace(
      control_.limiter(Stage::Lookup, saturatingProduct(pass_.checkParallel, pass_.lookupRate)));
  auto started = startThread("lookup", [this, &counts, meter] {
    auto looked = runLookups(pass_, context_,
                             {.client = context_.scanned,
                              .table = pass_.roles.baseTable,
                              .check = *peerLeftovers_,
                              .projection = pass_.peerLeftoverProjection,
                              .side = pass_.roles.base,
                              .limiter = *peerLimiter_,
                              .meter = meter},
                             peerItems_, control_.stoppedFlag());
    if (looked) {
      counts = *looked;
    } else {
      control_.fail(failure::ThreadNotStarted{"settling"}, looked.error());
    }
  });
  if (!started) {
    control_.fail(failure::ThreadNotStarted{"lookup"}, started.error());
    return {};
  }
  return std::move(*started);
}

Result<TableSummary> ScanBothPipeline::lookUpBaseLeftovers(RateLimiter& limiter,
                                                           ReadUnitMeter* meter) {
  auto looked = runLookups(pass_, context_,
                           {.client = context_.lookedUp,
                            .table = pass_.roles.peerTable,
                            .check = *baseLeftovers_,
                            .projection = pass_.lookupProjection,
                            .side = reversed(pass_.roles).base,
                            .limiter = limiter,
                            .meter = meter},
                           items_, control_.stoppedFlag());
  if (!looked) control_.fail(failure::ThreadNotStarted{"settling"}, looked.error());
  return looked;
}

void ScanBothPipeline::settlePair(ScannedItem base, ScannedItem peer) {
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
    items_.hand(std::move(base));
    return;
  }
  basePairs_.add(checked_->settle(base, PeerAnswer::found(peer.raw)));
}

bool ScanBothPipeline::leftOver(JoinSide side, ScannedItem item) {
  if (side == JoinSide::Base) {
    ++lookedUp_[0];
    return items_.hand(std::move(item));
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
  return peerItems_.hand(std::move(item));
}

PassCounts ScanBothPipeline::counts(const std::optional<TableSummary>& baseLookedUp,
                                    const std::optional<TableSummary>& peerLookedUp) const {
  PassCounts result{baseLookedUp.value_or(TableSummary{}), std::nullopt, std::nullopt};
  addCounts(result.base, basePairs_.total());
  result.base.scanMatched = matched_[0].load();
  result.base.lookedUp = lookedUp_[0].load();
  if (peerChecked_ && pass_.lookUpPeerLeftovers) {
    TableSummary peer = peerPairs_.total();
    if (peerLookedUp) addCounts(peer, *peerLookedUp);
    peer.scanMatched = matched_[1].load();
    peer.lookedUp = lookedUp_[1].load();
    result.peer = peer;
  }
  if (leftoverMeter_) result.leftoverUnits = leftoverMeter_->total();
  result.unpairedFound = unpairedFound_[0].load() + unpairedFound_[1].load();
  return result;
}

void ScanBothPipeline::tellBudgets() const {
  tellBudget(context_, "pages", pages_.budget().limit(), pages_.budget().peak());
  tellBudget(context_, "items", items_.budget().limit(), items_.budget().peak());
  tellBudget(context_, "join", pass_.joinBytes, join_.peakBytes());
  tellBudget(context_, "peer items", peerItems_.budget().limit(), peerItems_.budget().peak());
}

}  // namespace quorlet
