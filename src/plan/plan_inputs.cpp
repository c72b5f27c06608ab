#include "plan/plan_inputs.h"

namespace quorlet {

TableFigures tableFigures(const std::string& table, const TableDescription& description) {
  TableFigures figures{
      table, {description.itemCount.value_or(0), description.sizeBytes.value_or(0)}, {}};
  for (const auto& index : description.localSecondaryIndexes) {
    figures.indexes.push_back(
        {index.indexName, {index.itemCount.value_or(0), index.sizeBytes.value_or(0)}});
  }
  return figures;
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
