#pragma once

// Two tables of known counts and sizes, and checks of them planned as quorlet plans them
// (planner/plan_builder.h), for the estimate's and quorlet-plan's tests.

#include <string>
#include <vector>

#include "check/plan.h"
#include "config/settings.h"
#include "dynamo/key_schema.h"
#include "estimate/reads.h"
#include "estimate/run_time.h"
#include "planner/plan_builder.h"

namespace quorlet::test {

// A local index keyed by the table's id and an attribute named after it; it projects every
// attribute, or only the keys and `included`.
struct IndexFigures {
  std::string name;
  StoredSize stored;
  std::vector<std::string> included = {};
  bool keysOnly = false;
};

struct TableFigures {
  std::string name;
  StoredSize stored;
  std::vector<IndexFigures> indexes = {};
};

// The settings a test varies, with quick defaults.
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
  double sourceReadUnits = 0;
  double targetReadUnits = 0;
  bool sliced = false;
  int64_t workerCount = 1;
  int64_t totalSegments = 1;
};

// The source holds 1000 items of 1 KB (half a unit a lookup), the target 1000 of 5 KB (a unit a
// lookup); each has the index by_day of items a little larger than the table's.
inline TableFigures sourceTable(int64_t items = 1000) {
  return {"orders", {items, items * 1024}, {{"by_day", {items, items * 1228 + items * 4 / 5}}}};
}
inline TableFigures targetTable(int64_t items = 1000) {
  return {
      "orders_copy", {items, items * 5120}, {{"by_day", {items, items * 5324 + items * 4 / 5}}}};
}

inline TableDescription descriptionOf(const TableFigures& table) {
  TableDescription d;
  d.keySchema = {{"id", "HASH"}};
  d.attributeDefinitions = {{"id", "S"}};
  d.itemCount = table.stored.items;
  d.sizeBytes = table.stored.bytes;
  for (const auto& index : table.indexes) {
    LocalSecondaryIndexDescription lsi;
    lsi.indexName = index.name;
    lsi.keySchema = {{"id", "HASH"}, {"k_" + index.name, "RANGE"}};
    d.attributeDefinitions.push_back({"k_" + index.name, "S"});
    if (index.keysOnly) {
      lsi.projectionType = "KEYS_ONLY";
    } else if (!index.included.empty()) {
      lsi.projectionType = "INCLUDE";
      lsi.nonKeyAttributes = index.included;
    } else {
      lsi.projectionType = "ALL";
    }
    lsi.itemCount = index.stored.items;
    lsi.sizeBytes = index.stored.bytes;
    d.localSecondaryIndexes.push_back(std::move(lsi));
  }
  return d;
}

inline DescribedTable describedAs(const TableFigures& table) {
  const TableDescription d = descriptionOf(table);
  return {table.name, d, tableKeysOf(table.name, d), false};
}

// The settings as validation leaves them.
inline Settings settingsOf(const TableFigures& source, const TableFigures& target,
                           const CheckShape& shape, PeerRead way) {
  Settings s;
  s.source.table = source.name;
  s.target.table = target.name;
  s.checkMode = shape.baseIsSource ? CheckMode::Source : CheckMode::Target;
  s.peerRead = way;
  s.consistentRead = shape.consistentRead;
  s.lookupBatchSize = shape.lookupBatchSize;
  s.reverseCheck = shape.reverseCheck;
  s.sample = shape.sample;
  s.qpsFullBatchNum = shape.pageLimit;
  s.scanParallel = shape.scanParallel;
  s.checkParallel = shape.checkParallel;
  s.indexParallel = shape.indexParallel;
  s.qpsFull = shape.qpsFull;
  s.source.maxReadUnits = shape.sourceReadUnits;
  s.target.maxReadUnits = shape.targetReadUnits;
  s.sliced = shape.sliced;
  s.workerCount = shape.workerCount;
  s.workerIndex = 0;
  s.totalSegments = shape.totalSegments;
  return s;
}

inline CheckPlan planOf(const TableFigures& source, const TableFigures& target,
                        const CheckShape& shape, PeerRead way) {
  const Settings settings = settingsOf(source, target, shape, way);
  return buildPlan(settings, checkSides(settings), describedAs(source), describedAs(target));
}

// Both ways of reading the peer, lookup first, as quorlet-plan estimates them.
inline std::vector<WayReads> estimateReads(const TableFigures& source, const TableFigures& target,
                                           const CheckShape& shape) {
  return {quorlet::estimateReads(planOf(source, target, shape, PeerRead::Lookup)),
          quorlet::estimateReads(planOf(source, target, shape, PeerRead::Scan))};
}

// The time of one way (0 lookup, 1 scan) of those.
inline RunTime runTime(const TableFigures& source, const TableFigures& target,
                       const CheckShape& shape, std::size_t way) {
  const CheckPlan plan =
      planOf(source, target, shape, way == 0 ? PeerRead::Lookup : PeerRead::Scan);
  return quorlet::runTime(quorlet::estimateReads(plan), plan,
                          {shape.sourceReadUnits, shape.targetReadUnits});
}

}  // namespace quorlet::test
