#pragma once

// What a check does, decided once before it starts: the roles of the two tables, both tables as
// described at the start of the run, and one PassPlan per pass (the table, each local secondary
// index, the reverse pass) with everything its pipeline needs. It is built from the validated
// settings and one DescribeTable per table (planner/plan_builder.h), the same way for a check and
// for its estimate; the engine (check/engine.h) runs it and never reads a setting, a file or a
// secret; quorlet-plan prices its passes (estimate/reads.h). Plain values, read-only once built.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check/pass_kind.h"
#include "check/roles.h"
#include "dynamo/dynamo_client.h"
#include "dynamo/key_schema.h"

namespace quorlet {

// One scan and the lookups of what it scans.
struct PassPlan {
  PassKind kind = PassKind::Table;
  // The run's pass as the checkpoint counts them: 0 the table, then each index, then the reverse.
  int64_t number = 0;
  std::string indexName;  // the index scanned, in an index pass
  Roles roles;            // in the reverse pass the peer is scanned and the base looked up

  // What is scanned. Segmented: every Scan carries Segment and TotalSegments, and the pass scans
  // `segments` out of `totalSegments` (empty: segments 0 to scanParallel-1 of scanParallel).
  // Otherwise one scan covers everything and scanParallel is 1.
  bool segmented = true;
  std::vector<int64_t> segments;
  int64_t totalSegments = 1;
  int64_t scanParallel = 1;                 // scanner threads, each scanning one segment at a time
  int64_t pageLimit = 1;                    // the Limit of every Scan
  int64_t scanRate = 1;                     // requests per second of each scanner
  std::vector<std::string> scanProjection;  // attributes every Scan returns; empty: all
  int64_t decoders = 1;

  // How the other side is read.
  int64_t checkParallel = 1;    // lookups in flight at once
  int64_t lookupRate = 1;       // requests per second for each of them
  int64_t lookupBatchSize = 1;  // keys per request: 1 is GetItem, more is BatchGetItem
  std::vector<std::string> lookupProjection;  // attributes every lookup returns; empty: all
  bool consistentRead = false;                // on every Scan and lookup
  int settleThreads = 0;                      // where answers are settled, see flow/settle_runner.h
  std::size_t pageBytes = 1;                  // budget of the pages queued and being decoded
  std::size_t itemBytes = 1;                  // budget of the items queued and in lookups

  // Or the peer's same segments are scanned beside the base's and the two scans joined by key
  // (check/scan_join.h): only what they do not pair is looked up, as above.
  bool peerScanned = false;
  std::size_t joinBytes = 1;  // budget of the items waiting for their partner, all segments
  // The peer's items without a partner are looked up in the base by their key, returning these
  // attributes (the table's pass); otherwise (an index's) they are dropped, as an index pass
  // never looks at what only the peer holds.
  bool lookUpPeerLeftovers = false;
  std::vector<std::string> peerLeftoverProjection;
  // An index pass that looks the peer up although the run scans the peer: why (said once, as it
  // begins).
  std::string lookupReason;
  // The reverse pass only: its items were read by the table's pass, which scanned the peer and
  // looked up in the base what the base lacked; this pass only writes their summary.
  bool readWithTable = false;

  // An index that projects only some attributes is compared on those alone; none: all of them.
  std::optional<std::set<std::string, std::less<>>> projection;
  // What the progress line expects the pass to scan (DescribeTable's count); 0 when not known.
  int64_t expectedItems = 0;
};

// One side's table as DescribeTable answered at the start of the run; nothing asks it again.
struct DescribedTable {
  std::string name;
  std::optional<TableDescription> answer;  // none when it could not be described
  std::optional<TableKeys> keys;           // the answer's keys, as the report's header shows them
  // The description failed for another reason than the table not existing: the run cannot say
  // anything about it.
  bool unreachable = false;
};

struct CheckPlan {
  Roles roles;
  // Opens the error texts of the data check: "documentChecker[0] with baseTable[B] peerTable[P]".
  std::string label;
  DescribedTable source;
  DescribedTable target;

  // The base table's key attributes, and what makes them unusable for lookups (empty when
  // nothing does): then the data check ends at its outline.
  KeySchema keys;
  std::string keyProblem;
  // Items to check out of the larger of the two tables' counts (0: every item).
  int64_t sample = 0;
  int64_t sampleTotal = 0;

  bool checkTableSettings = false;
  int64_t maxErrors = 0;  // failed lookups after which the run stops; 0: no limit
  int64_t recheckDelayMs = 0;
  std::size_t recheckBytes = 0;  // budget of the findings waiting for their recheck
  std::vector<std::string> ignoreAttributes;
  // Every summary tells the read capacity units its pass consumed on each side, and the console
  // the run's totals (report_read_units, or a side with max_read_units).
  bool countReadUnits = false;

  // As the console shows them.
  int64_t scanParallel = 1;
  int64_t checkParallel = 1;
  bool sliced = false;
  int64_t workerIndex = 0;
  int64_t workerCount = 1;
  int64_t totalSegments = 1;

  // The table's pass, each index's, then the reverse pass when there is one: empty when the base
  // table could not be described.
  std::vector<PassPlan> passes;

  // The table scanned by the table's pass, and the one looked up.
  const DescribedTable& base() const { return roles.base == Side::Source ? source : target; }
  const DescribedTable& peer() const { return roles.base == Side::Source ? target : source; }
  // The base table's local secondary indexes, in the order the service listed them: held by its
  // description alone, each index pass naming its own.
  const std::vector<LocalSecondaryIndexDescription>& indexes() const {
    static const std::vector<LocalSecondaryIndexDescription> kNone;
    return base().answer ? base().answer->localSecondaryIndexes : kNone;
  }
};

}  // namespace quorlet
