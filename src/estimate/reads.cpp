#include "estimate/reads.h"

#include <algorithm>
#include <cstdlib>

namespace quorlet {
namespace {

// The two sides in the roles check_mode gives them.
struct Sides {
  const TableFigures& base;
  const TableFigures& peer;
  bool baseIsSource;

  SideReads& baseReads(PassReads& pass) const { return baseIsSource ? pass.source : pass.target; }
  SideReads& peerReads(PassReads& pass) const { return baseIsSource ? pass.target : pass.source; }
};

int64_t indexSegments(const CheckShape& shape) {
  return shape.sliced || shape.indexParallel ? shape.totalSegments : 1;
}

void scan(SideReads& side, const StoredSize& stored, int64_t segments, const CheckShape& shape) {
  const ScanReads reads = scanReads(stored, segments, shape.pageLimit, shape.consistentRead);
  side.scanPages += reads.pages;
  side.scanUnits += reads.units;
}

// Every key costs what the side's average item costs: DescribeTable gives a table's size and
// count but no spread of item sizes, and an item's own size decides its lookup's rounding. Exact
// when the items fall in the same 4 KB step, as most tables' do.
void lookUp(SideReads& side, double keys, double itemBytes, const CheckShape& shape) {
  side.lookups += keys;
  side.lookupUnits += keys * lookupUnits(itemBytes, shape.consistentRead);
}

const StoredSize* indexOf(const TableFigures& table, const std::string& name) {
  for (const auto& index : table.indexes) {
    if (index.name == name) return &index.stored;
  }
  return nullptr;
}

// The index's own items are scanned; the peer is asked for whole table items.
PassReads indexByLookups(const Sides& sides, const IndexFigures& index, const CheckShape& shape,
                         double share) {
  PassReads pass{EstimatedPass::Index, index.name, {}, {}, shape.indexParallel};
  scan(sides.baseReads(pass), index.stored, indexSegments(shape), shape);
  lookUp(sides.peerReads(pass), static_cast<double>(index.stored.items) * share,
         sides.peer.stored.averageItemBytes(), shape);
  return pass;
}

WayReads byLookups(const Sides& sides, const CheckShape& shape, double share) {
  WayReads way;
  way.way = PeerWay::Lookup;
  PassReads table{EstimatedPass::Table, sides.base.name, {}, {}, true};
  scan(sides.baseReads(table), sides.base.stored, shape.totalSegments, shape);
  lookUp(sides.peerReads(table), static_cast<double>(sides.base.stored.items) * share,
         sides.peer.stored.averageItemBytes(), shape);
  way.passes.push_back(table);
  for (const auto& index : sides.base.indexes)
    way.passes.push_back(indexByLookups(sides, index, shape, share));
  if (shape.reverseCheck) {
    // Only the keys are asked for on both sides, which costs the same as whole items.
    PassReads reverse{EstimatedPass::Reverse, sides.peer.name, {}, {}, true};
    scan(sides.peerReads(reverse), sides.peer.stored, shape.totalSegments, shape);
    lookUp(sides.baseReads(reverse), static_cast<double>(sides.peer.stored.items) * share,
           sides.base.stored.averageItemBytes(), shape);
    way.passes.push_back(reverse);
  }
  return way;
}

// The items a side holds beyond the other's count find no partner in the scans and are looked
// up in the other side, where they are not: each costs what an absent item costs.
double beyond(int64_t items, int64_t others) {
  return static_cast<double>(std::max<int64_t>(0, items - others));
}

WayReads byScans(const Sides& sides, const CheckShape& shape) {
  WayReads way;
  way.way = PeerWay::Scan;
  if (shape.sample > 0) {
    way.notApplicable = "sample = " + std::to_string(shape.sample) +
                        " is set, and a scan of the peer reads every item";
    return way;
  }
  PassReads table{EstimatedPass::Table, sides.base.name, {}, {}, true};
  scan(sides.baseReads(table), sides.base.stored, shape.totalSegments, shape);
  scan(sides.peerReads(table), sides.peer.stored, shape.totalSegments, shape);
  lookUp(sides.peerReads(table), beyond(sides.base.stored.items, sides.peer.stored.items), 0,
         shape);
  lookUp(sides.baseReads(table), beyond(sides.peer.stored.items, sides.base.stored.items), 0,
         shape);
  way.oneSided = std::abs(sides.base.stored.items - sides.peer.stored.items);
  way.passes.push_back(table);
  for (const auto& index : sides.base.indexes) {
    const StoredSize* peerIndex = indexOf(sides.peer, index.name);
    if (!index.lookedUpWhenPeerScanned.empty() || !peerIndex) {
      PassReads pass = indexByLookups(sides, index, shape, 1);
      pass.lookedUpBecause =
          peerIndex ? index.lookedUpWhenPeerScanned
                    : "the peer table " + sides.peer.name + " has no index of that name";
      way.passes.push_back(pass);
      continue;
    }
    // An index pass never looks at what only the peer holds: the table's pass has found it.
    PassReads pass{EstimatedPass::Index, index.name, {}, {}, shape.indexParallel};
    scan(sides.baseReads(pass), index.stored, indexSegments(shape), shape);
    scan(sides.peerReads(pass), *peerIndex, indexSegments(shape), shape);
    lookUp(sides.peerReads(pass), beyond(index.stored.items, peerIndex->items), 0, shape);
    way.passes.push_back(pass);
  }
  return way;
}

}  // namespace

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

std::vector<WayReads> estimateReads(const TableFigures& source, const TableFigures& target,
                                    const CheckShape& shape) {
  const Sides sides{shape.baseIsSource ? source : target, shape.baseIsSource ? target : source,
                    shape.baseIsSource};
  const double share = sampleShare(shape.sample, source.stored.items, target.stored.items);
  return {byLookups(sides, shape, share), byScans(sides, shape)};
}

}  // namespace quorlet
