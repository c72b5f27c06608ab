#include "plan/plan_inputs.h"

#include "dynamo/key_schema.h"
#include "run/plan_builder.h"

namespace quorlet {
namespace {

TableFigures figuresOf(const std::string& table, const TableDescription& description) {
  TableFigures figures{
      table, {description.itemCount.value_or(0), description.sizeBytes.value_or(0)}, {}};
  for (const auto& index : description.localSecondaryIndexes) {
    figures.indexes.push_back(
        {index.indexName, {index.itemCount.value_or(0), index.sizeBytes.value_or(0)}});
  }
  return figures;
}

DescribedTable described(const std::string& table, const TableDescription& description) {
  return {table, description, tableKeysOf(table, description), false};
}

}  // namespace

PlanTables planTables(const Settings& settings, const TableDescription& source,
                      const TableDescription& target) {
  PlanTables tables{figuresOf(settings.source.table, source),
                    figuresOf(settings.target.table, target)};
  // The check's own plan of a scan of the peer says which indexes it would look up all the same.
  Settings scanning = settings;
  scanning.peerRead = PeerRead::Scan;
  const CheckPlan plan = buildPlan(scanning, described(settings.source.table, source),
                                   described(settings.target.table, target));
  TableFigures& base = settings.checkMode == CheckMode::Source ? tables.source : tables.target;
  for (const PassPlan& pass : plan.passes) {
    if (pass.kind != PassKind::Index) continue;
    for (auto& index : base.indexes) {
      if (index.name == pass.indexName) index.lookedUpWhenPeerScanned = pass.lookupReason;
    }
  }
  return tables;
}

CheckShape checkShape(const Settings& settings) {
  CheckShape shape;
  shape.baseIsSource = settings.checkMode == CheckMode::Source;
  shape.consistentRead = settings.consistentRead;
  shape.lookupBatchSize = settings.lookupBatchSize;
  shape.reverseCheck = settings.reverseCheck;
  shape.sample = settings.sample;
  shape.pageLimit = settings.qpsFullBatchNum;
  shape.scanParallel = settings.scanParallel;
  shape.checkParallel = settings.checkParallel;
  shape.indexParallel = settings.indexParallel;
  shape.qpsFull = settings.qpsFull;
  shape.sourceReadUnits = settings.source.maxReadUnits;
  shape.targetReadUnits = settings.target.maxReadUnits;
  shape.sliced = settings.sliced;
  shape.workerCount = settings.workerCount;
  shape.totalSegments = settings.totalSegments;
  return shape;
}

PeerWay configuredWay(const Settings& settings) {
  return settings.peerRead == PeerRead::Scan ? PeerWay::Scan : PeerWay::Lookup;
}

}  // namespace quorlet
