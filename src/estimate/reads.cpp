#include "estimate/reads.h"

#include <algorithm>
#include <cstdlib>

namespace quorlet {
namespace {

// The description of a side of the check: none when it could not be described.
const TableDescription* answerOf(const CheckPlan& plan, Side side) {
  const DescribedTable& table = side == Side::Source ? plan.source : plan.target;
  return table.answer ? &*table.answer : nullptr;
}

StoredSize tableSize(const CheckPlan& plan, Side side) {
  const TableDescription* table = answerOf(plan, side);
  return table ? storedSize(*table) : StoredSize{};
}

// The index `name` of a side; none when the side has no such index.
const LocalSecondaryIndexDescription* indexOf(const CheckPlan& plan, Side side,
                                              const std::string& name) {
  const TableDescription* table = answerOf(plan, side);
  if (!table) return nullptr;
  for (const auto& index : table->localSecondaryIndexes) {
    if (index.indexName == name) return &index;
  }
  return nullptr;
}

Side other(Side side) {
  return side == Side::Source ? Side::Target : Side::Source;
}

SideReads& readsOf(PassReads& pass, Side side) {
  return side == Side::Source ? pass.source : pass.target;
}

// Every scan of a pass covers all its segments (every worker's slice together): the check's
// total, or one when the pass scans unsegmented.
void scan(SideReads& side, const StoredSize& stored, const PassPlan& pass) {
  const ScanReads reads = scanReads(stored, pass.segmented ? pass.totalSegments : 1, pass.pageLimit,
                                    pass.consistentRead);
  side.scanPages += reads.pages;
  side.scanUnits += reads.units;
}

// Every key costs what the side's average item costs: DescribeTable gives a table's size and
// count but no spread of item sizes, and an item's own size decides its lookup's rounding. Exact
// when the items fall in the same 4 KB step, as most tables' do.
void lookUp(SideReads& side, double keys, double itemBytes, const PassPlan& pass) {
  side.lookups += keys;
  side.lookupUnits += keys * lookupUnits(itemBytes, pass.consistentRead);
}

// The items a side holds beyond the other's count find no partner in the scans and are looked
// up in the other side, where they are not: each costs what an absent item costs.
double beyond(int64_t items, int64_t others) {
  return static_cast<double>(std::max<int64_t>(0, items - others));
}

// What the pass scans on its scanned side: the table, or the index of its name.
StoredSize scannedSize(const CheckPlan& plan, const PassPlan& pass) {
  if (pass.kind != PassKind::Index) return tableSize(plan, pass.roles.base);
  const auto* index = indexOf(plan, pass.roles.base, pass.indexName);
  return index ? storedSize(*index) : StoredSize{};
}

PassReads passReads(const CheckPlan& plan, const PassPlan& pass, double share) {
  PassReads reads{
      pass, pass.kind == PassKind::Index ? pass.indexName : pass.roles.baseTable, {}, {}};
  const Side scanned = pass.roles.base;
  const Side looked = other(scanned);
  const StoredSize own = scannedSize(plan, pass);
  scan(readsOf(reads, scanned), own, pass);
  if (!pass.peerScanned) {
    // Scanned items are looked up in the other side's table: whole table items.
    lookUp(readsOf(reads, looked), static_cast<double>(own.items) * share,
           tableSize(plan, looked).averageItemBytes(), pass);
    return reads;
  }
  StoredSize peer = tableSize(plan, looked);
  if (pass.kind == PassKind::Index) {
    const auto* index = indexOf(plan, looked, pass.indexName);
    peer = index ? storedSize(*index) : StoredSize{};
  }
  scan(readsOf(reads, looked), peer, pass);
  lookUp(readsOf(reads, looked), beyond(own.items, peer.items), 0, pass);
  // An index pass never looks at what only the peer holds: the table's pass has found it.
  if (pass.lookUpPeerLeftovers) {
    lookUp(readsOf(reads, scanned), beyond(peer.items, own.items), 0, pass);
  }
  return reads;
}

}  // namespace

StoredSize storedSize(const TableDescription& table) {
  return {table.itemCount.value_or(0), table.sizeBytes.value_or(0)};
}

StoredSize storedSize(const LocalSecondaryIndexDescription& index) {
  return {index.itemCount.value_or(0), index.sizeBytes.value_or(0)};
}

UnitTotals WayReads::total() const {
  UnitTotals total;
  for (const auto& pass : passes) {
    total.source += pass.source.units();
    total.target += pass.target.units();
  }
  return total;
}

// As check/sample.cpp draws: each item with probability sample / count, count being the larger
// of the two tables' counts.
double sampleShare(int64_t sample, int64_t sourceItems, int64_t targetItems) {
  const int64_t total = std::max(sourceItems, targetItems);
  if (sample <= 0 || sample >= total) return 1;
  return static_cast<double>(sample) / static_cast<double>(total);
}

WayReads estimateReads(const CheckPlan& plan) {
  WayReads way;
  const PassPlan* table = plan.passes.empty() ? nullptr : &plan.passes.front();
  way.peerScanned = table && table->peerScanned;
  if (way.peerScanned && plan.sample > 0) {
    way.notApplicable = "sample = " + std::to_string(plan.sample) +
                        " is set, and a scan of the peer reads every item";
    return way;
  }
  const double share = sampleShare(plan.sample, tableSize(plan, Side::Source).items,
                                   tableSize(plan, Side::Target).items);
  for (const PassPlan& pass : plan.passes) {
    if (pass.readWithTable) continue;
    way.passes.push_back(passReads(plan, pass, share));
  }
  if (way.peerScanned) {
    way.oneSided =
        std::abs(tableSize(plan, Side::Source).items - tableSize(plan, Side::Target).items);
  }
  return way;
}

}  // namespace quorlet
