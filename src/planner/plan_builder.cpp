#include "planner/plan_builder.h"

#include <fmt/format.h>

#include <algorithm>

#include "check/attribute_filter.h"
#include "config/slice.h"

namespace quorlet {
namespace {

// The byte budgets of every pipeline (see check/pipeline.h). Together with the process's fixed
// part (libraries, connection pools, about 10 MB) they set the peak resident size, whatever the
// table or item size. Pages are counted from being queued until decoded; items from being queued
// until settled, and the peer's answers to the items in flight (about as large again) come on top.
// 8 MB of pages is dozens of default pages (128 items) of 1 KB items and still several of the
// largest (1 MB of JSON); 8 MB of items keeps over a thousand 1 KB items queued or in flight,
// several times what 256 lookups in flight at a few milliseconds each need, and still some
// twenty 400 KB items. So about 8 + 2 × 8 MB plus the fixed part stays under 64 MB, at the
// default settings and at check_parallel 256 with batches of 100 alike.
constexpr std::size_t kPageBudgetBytes = 8 << 20;
constexpr std::size_t kItemBudgetBytes = 8 << 20;
// The keys of findings waiting for their recheck: tens of thousands of keys of typical size,
// more than a check that differs nearly everywhere finds during a few seconds of delay at full
// speed; beyond it the lookups wait for the rechecks.
constexpr std::size_t kRecheckBudgetBytes = 8 << 20;
// With the peer scanned beside the base: the items waiting for their partner from the other scan,
// all segments together. Scans in step hold a page or so per segment; scans that do not line up
// fill it and then send the oldest on to be looked up, so it bounds them as much as it serves
// them. With the peer's leftovers' own item budget it adds at most 16 MB to the peak.
constexpr std::size_t kJoinBudgetBytes = 8 << 20;

// Answers are settled where they arrive, on the client's I/O thread, which then sends the next
// lookup itself: no thread hand-over per item. With rechecks they are settled on one thread of the
// engine's own instead (see flow/settle_runner.h), since a settling thread waits for room in the
// recheck queue, and the rechecks that make that room are lookups served by the same I/O threads.
int settleThreads(const Settings& settings) {
  return settings.recheckDelayMs > 0 ? 1 : 0;
}

// What every pass shares: page size, batches, budgets, the segments of this worker's slice.
PassPlan commonPass(const Settings& settings, PassKind kind, const Roles& roles) {
  PassPlan pass;
  pass.kind = kind;
  pass.roles = roles;
  pass.pageLimit = settings.qpsFullBatchNum;
  pass.lookupBatchSize = settings.lookupBatchSize;
  pass.settleThreads = settleThreads(settings);
  pass.pageBytes = kPageBudgetBytes;
  pass.itemBytes = kItemBudgetBytes;
  pass.consistentRead = settings.consistentRead;
  const Slice slice = sliceOf(settings);
  pass.segments = sliceSegments(slice);
  pass.totalSegments = slice.totalSegments;
  pass.lookupRate = settings.qpsFull;
  return pass;
}

// Scanned in scan_parallel segments that share qps_full between them, looked up check_parallel at
// once.
void asWideAsTheTable(PassPlan& pass, const Settings& settings) {
  pass.segmented = true;
  pass.scanParallel = settings.scanParallel;
  pass.scanRate = settings.qpsFull / settings.scanParallel;
  pass.decoders = settings.scanParallel;
  pass.checkParallel = settings.checkParallel;
}

// By default an index is scanned whole by one scanner, decoded by one decoder and looked up one
// item at a time, each at the full rate. With index_parallel it is scanned, decoded and looked up
// as wide as the table. A worker of a sliced check scans only its slice of the index too, one
// segment at a time.
PassPlan indexPass(const Settings& settings, const Roles& roles, const KeySchema& keys,
                   const LocalSecondaryIndexDescription& index, int64_t number) {
  PassPlan pass = commonPass(settings, PassKind::Index, roles);
  pass.number = number;
  pass.indexName = index.indexName;
  if (settings.indexParallel) {
    asWideAsTheTable(pass, settings);
  } else {
    pass.segmented = settings.sliced;
    pass.scanParallel = 1;
    pass.scanRate = settings.qpsFull;
    pass.decoders = 1;
    pass.checkParallel = 1;
  }
  pass.projection = projectedAttributes(keys, index);
  return pass;
}

// The keys of the base table, as a projection.
std::vector<std::string> keyNames(const KeySchema& keys) {
  std::vector<std::string> names{keys.partitionKey};
  if (!keys.sortKey.empty()) names.push_back(keys.sortKey);
  return names;
}

// Why an index cannot be checked by scanning the peer's index of that name beside the base's;
// empty when it can. A peer index that projects less would have to fetch the rest from its table
// item by item, which is what a lookup does anyway.
std::string whyIndexIsLookedUp(const KeySchema& keys, const LocalSecondaryIndexDescription& index,
                               const DescribedTable& peer) {
  if (!peer.answer) return "the peer table is not described";
  const LocalSecondaryIndexDescription* peerIndex = nullptr;
  for (const auto& candidate : peer.answer->localSecondaryIndexes) {
    if (candidate.indexName == index.indexName) peerIndex = &candidate;
  }
  if (!peerIndex) return fmt::format("the peer table {} has no index of that name", peer.name);
  const auto wanted = projectedAttributes(keys, index);
  const auto offered = projectedAttributes(keys, *peerIndex);
  if (!offered) return {};
  if (!wanted) return "the peer's index projects only some attributes, the base's all of them";
  for (const auto& name : *wanted) {
    if (!offered->contains(name)) {
      return fmt::format("the peer's index does not project attribute {}", name);
    }
  }
  return {};
}

// Scanning the peer beside the base: the join's budget, and what is looked up where.
void scanThePeer(PassPlan& pass, const KeySchema& keys, bool lookUpPeerLeftovers) {
  pass.peerScanned = true;
  pass.joinBytes = kJoinBudgetBytes;
  pass.lookUpPeerLeftovers = lookUpPeerLeftovers;
  if (lookUpPeerLeftovers) pass.peerLeftoverProjection = keyNames(keys);
}

}  // namespace

std::string checkLabel(const std::string& baseTable, const std::string& peerTable) {
  // "documentChecker[0]": the first design's name for its one checker, kept so that scripts that
  // read the log keep matching the lines it opens.
  return fmt::format("documentChecker[0] with baseTable[{}] peerTable[{}]", baseTable, peerTable);
}

CheckSides checkSides(const Settings& settings) {
  CheckSides sides;
  sides.roles = rolesFor(settings.checkMode == CheckMode::Source ? Side::Source : Side::Target,
                         settings.source.table, settings.target.table);
  sides.label = checkLabel(sides.roles.baseTable, sides.roles.peerTable);
  return sides;
}

bool countsReadUnits(const Settings& settings) {
  return settings.reportReadUnits || settings.source.maxReadUnits > 0 ||
         settings.target.maxReadUnits > 0;
}

CheckPlan buildPlan(const Settings& settings, CheckSides sides, DescribedTable source,
                    DescribedTable target) {
  CheckPlan plan;
  plan.roles = std::move(sides.roles);
  plan.label = std::move(sides.label);
  plan.source = std::move(source);
  plan.target = std::move(target);
  plan.checkTableSettings = settings.checkTableSettings;
  plan.maxErrors = settings.maxErrors;
  plan.recheckDelayMs = settings.recheckDelayMs;
  plan.recheckBytes = kRecheckBudgetBytes;
  plan.ignoreAttributes = settings.ignoreAttributes;
  plan.countReadUnits = countsReadUnits(settings);
  plan.scanParallel = settings.scanParallel;
  plan.checkParallel = settings.checkParallel;
  plan.sliced = settings.sliced;
  plan.workerIndex = settings.workerIndex;
  plan.workerCount = settings.workerCount;
  plan.totalSegments = settings.totalSegments;
  plan.sample = settings.sample;

  const DescribedTable& base = plan.base();
  const DescribedTable& peer = plan.peer();
  const int64_t baseCount = base.answer ? base.answer->itemCount.value_or(0) : 0;
  const int64_t peerCount = peer.answer ? peer.answer->itemCount.value_or(0) : 0;
  plan.sampleTotal = std::max(baseCount, peerCount);
  if (!base.answer) return plan;

  const KeySchemaReading keys = readKeySchema(base.answer->keySchema);
  plan.keys = keys.keys;
  plan.keyProblem = keys.problem;

  const bool peerScanned = settings.peerRead == PeerRead::Scan;
  PassPlan table = commonPass(settings, PassKind::Table, plan.roles);
  asWideAsTheTable(table, settings);
  table.expectedItems = baseCount;
  // The peer's items the base lacks are found by the table's pass itself: the reverse check
  // comes with it.
  if (peerScanned) scanThePeer(table, plan.keys, true);
  plan.passes.push_back(table);
  int64_t number = 1;
  for (const auto& index : plan.indexes()) {
    PassPlan pass = indexPass(settings, plan.roles, plan.keys, index, number++);
    if (peerScanned) {
      pass.lookupReason = whyIndexIsLookedUp(plan.keys, index, peer);
      if (pass.lookupReason.empty()) scanThePeer(pass, plan.keys, false);
    }
    plan.passes.push_back(std::move(pass));
  }
  if (peerScanned) {
    PassPlan reverse = commonPass(settings, PassKind::Reverse, reversed(plan.roles));
    reverse.number = number;
    reverse.readWithTable = true;
    plan.passes.push_back(std::move(reverse));
  } else if (settings.reverseCheck) {
    // The peer is read as the table pass reads the base (same segments, rates and parallelism),
    // but only the key attributes, on both sides.
    PassPlan reverse = commonPass(settings, PassKind::Reverse, reversed(plan.roles));
    asWideAsTheTable(reverse, settings);
    reverse.number = number;
    reverse.scanProjection = keyNames(plan.keys);
    reverse.lookupProjection = keyNames(plan.keys);
    plan.passes.push_back(std::move(reverse));
  }
  return plan;
}

}  // namespace quorlet
