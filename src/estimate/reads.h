#pragma once

// What a check would read, pass by pass and side by side: the passes of its plan (check/plan.h),
// as quorlet runs them, with the reads each makes estimated from the two tables' counts and sizes
// as DynamoDB described them. The plan says how each pass reads:
//
//   looked up  the pass's scanned side (the base; the peer in the reverse pass) is scanned, the
//              table or the index, and each scanned item looked up by its key in the other
//              side's table;
//   scanned    the peer's same segments are scanned beside the base's (the table, or the index
//              of that name) and the items joined by key; only the items one side lacks are
//              looked up in the other (in an index pass, only the base's), so items missing in
//              the base are found without a pass of their own.
//
// Nothing here decides a segment, a rate or a pass: only sizes and units are added. Plain values;
// no I/O.

#include <cstdint>
#include <string>
#include <vector>

#include "check/plan.h"
#include "dynamo/dynamo_client.h"
#include "estimate/read_cost.h"

namespace quorlet {

// A table's or an index's counts as DescribeTable gave them; a figure left out counts as 0.
StoredSize storedSize(const TableDescription& table);
StoredSize storedSize(const LocalSecondaryIndexDescription& index);

// One side's reads in one pass, over the whole check (every worker's slice together).
struct SideReads {
  double scanPages = 0;
  double scanUnits = 0;
  double lookups = 0;  // keys looked up
  double lookupUnits = 0;

  double units() const { return scanUnits + lookupUnits; }
};

// One pass of the plan, and what it reads on each side.
struct PassReads {
  PassPlan pass;
  std::string scanned;  // the table the pass scans, or the index
  SideReads source;
  SideReads target;
};

struct UnitTotals {
  double source = 0;
  double target = 0;
};

struct WayReads {
  bool peerScanned = false;  // the plan's peer_read
  // Why quorlet would refuse the plan; empty when it would run it.
  std::string notApplicable;
  // The passes the engine runs, in its order: a reverse pass read with the table's reads nothing
  // of its own and is not one of them.
  std::vector<PassReads> passes;
  // The items that only one side holds by the counts (a scan of the peer looks them up).
  int64_t oneSided = 0;

  UnitTotals total() const;
};

// The share of the larger table's items a sample checks: 1 without a sample, or with one not
// below that count.
double sampleShare(int64_t sample, int64_t sourceItems, int64_t targetItems);

// The reads of `plan`'s passes.
WayReads estimateReads(const CheckPlan& plan);

}  // namespace quorlet
