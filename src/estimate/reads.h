#pragma once

// What a check would read, pass by pass and side by side, estimated from the two tables' counts
// and sizes as DynamoDB describes them, for each way of reading the peer:
//
//   lookup  the base is scanned and each scanned item looked up by its key in the peer; each
//           local secondary index of the base likewise (its items looked up in the peer table);
//           with reverse_check the peer is scanned and each key looked up in the base;
//   scan    segment s of the peer is scanned beside segment s of the base (the table, then each
//           index the peer's index can stand for) and the items joined by key; only the items
//           one side lacks are looked up in the other (in an index pass, only the base's), so
//           items missing in the base are found without a pass of their own.
//
// Every pass reads as run/plan_builder.cpp plans it: the table and the reverse pass in the
// check's segments, an index in one segment unless index_parallel or a slice makes it as wide,
// and a sample makes every pass look up only its share of what it scans. Plain values; no I/O.

#include <cstdint>
#include <string>
#include <vector>

#include "estimate/read_cost.h"

namespace quorlet {

struct IndexFigures {
  std::string name;
  StoredSize stored;
  // Of a base index: why the check looks its items up in the peer even when it scans the peer
  // (the peer has no such index, or its index projects less); empty when the peer's index is
  // scanned beside it. As run/plan_builder.cpp decides.
  std::string lookedUpWhenPeerScanned = {};
};

struct TableFigures {
  std::string name;
  StoredSize stored;
  std::vector<IndexFigures> indexes;  // the local secondary indexes, as described
};

// The settings the reads and their pace depend on, as validated.
struct CheckShape {
  bool baseIsSource = true;  // check_mode
  bool consistentRead = false;
  int64_t lookupBatchSize = 1;
  bool reverseCheck = false;
  int64_t sample = 0;
  int64_t pageLimit = 128;  // qps_full_batch_num
  int64_t scanParallel = 1;
  int64_t checkParallel = 8;
  bool indexParallel = false;
  int64_t qpsFull = 10000;
  // Read capacity units per second each side's reads stay within; 0: no limit.
  double sourceReadUnits = 0;
  double targetReadUnits = 0;
  // The check's slices: every pass scans totalSegments segments, shared among workerCount
  // workers (sliced) or scanned by one process.
  bool sliced = false;
  int64_t workerCount = 1;
  int64_t totalSegments = 1;
};

enum class PeerWay { Lookup, Scan };
enum class EstimatedPass { Table, Index, Reverse };

// One side's reads in one pass, over the whole check (every worker's slice together).
struct SideReads {
  double scanPages = 0;
  double scanUnits = 0;
  double lookups = 0;  // keys looked up
  double lookupUnits = 0;

  double units() const { return scanUnits + lookupUnits; }
};

struct PassReads {
  EstimatedPass kind = EstimatedPass::Table;
  std::string scanned;  // the table the pass scans, or the index
  SideReads source;
  SideReads target;
  // Scanned in scan_parallel segments at once and looked up check_parallel at once; otherwise one
  // segment and one lookup at a time (an index without index_parallel).
  bool wide = true;
  // An index pass that looks up although the peer is scanned: why.
  std::string lookedUpBecause = {};
};

struct UnitTotals {
  double source = 0;
  double target = 0;
};

struct WayReads {
  PeerWay way = PeerWay::Lookup;
  // Why the settings rule this way out; empty when they allow it.
  std::string notApplicable;
  std::vector<PassReads> passes;
  // The items that only one side holds by the counts (the scan way looks them up).
  int64_t oneSided = 0;

  UnitTotals total() const;
};

// The share of the larger table's items a sample checks: 1 without a sample, or with one not
// below that count.
double sampleShare(int64_t sample, int64_t sourceItems, int64_t targetItems);

// Both ways, lookup first.
std::vector<WayReads> estimateReads(const TableFigures& source, const TableFigures& target,
                                    const CheckShape& shape);

}  // namespace quorlet
