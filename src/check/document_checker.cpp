#include "check/document_checker.h"

#include <algorithm>

#include "check/key_schema.h"
#include "check/log_text.h"
#include "check/qos.h"
#include "config/options.h"
#include "log/log.h"
#include "report/report.h"

DocumentChecker::DocumentChecker(int id, std::string sourceTable, std::string targetTable,
                                 std::shared_ptr<DynamoClient> source,
                                 std::shared_ptr<DynamoClient> target)
    : id_(id) {
  if (Opts.CheckMode == "source") {
    base_ = std::move(source);
    peer_ = std::move(target);
    baseName_ = "source";
    peerName_ = "target";
    baseTableName_ = std::move(sourceTable);
    peerTableName_ = std::move(targetTable);
  } else {
    base_ = std::move(target);
    peer_ = std::move(source);
    baseName_ = "target";
    peerName_ = "source";
    baseTableName_ = std::move(targetTable);
    peerTableName_ = std::move(sourceTable);
  }
}

std::unique_ptr<DocumentChecker> NewDocumentChecker(int id, const std::string& sourceTable,
                                                    const std::string& targetTable,
                                                    std::shared_ptr<DynamoClient> source,
                                                    std::shared_ptr<DynamoClient> target) {
  return std::make_unique<DocumentChecker>(id, sourceTable, targetTable, std::move(source),
                                           std::move(target));
}

std::string DocumentChecker::String() const {
  return fmt::format("documentChecker[{}] with baseTable[{}] peerTable[{}]", id_, baseTableName_,
                     peerTableName_);
}

CheckCounts DocumentChecker::Run() {
  if (auto outline = checkOutline(); !outline) {
    DiffRecord record;
    record.Type = "table_outline_error";
    record.Table = baseTableName_;
    record.Base = baseName_;
    record.Peer = peerName_;
    record.Error = outline.error().message;
    writeRecord(std::move(record));
    logging::crash("{} check outline failed[{}]", label(), outline.error().message);
  }
  logging::info("Checking details (scan={}, check={})", Opts.ScanParallel, Opts.CheckParallel);
  runBaseMode();
  runIndexCheck();
  return CheckCounts{compared_.load(), diffCnt_.load(), missingCnt_.load(), errCnt_.load()};
}

Status DocumentChecker::checkOutline() {
  auto baseDesc = base_->DescribeTable(baseTableName_);
  if (!baseDesc)
    return fail(fmt::format("describe base table failed[{}]", baseDesc.error().message));
  auto peerDesc = peer_->DescribeTable(peerTableName_);
  if (!peerDesc)
    return fail(fmt::format("describe peer table failed[{}]", peerDesc.error().message));

  if (baseDesc->ItemCount && peerDesc->ItemCount && *baseDesc->ItemCount != *peerDesc->ItemCount) {
    logging::warning("table[{}] base count[{}] != peer count[{}]", baseTableName_,
                     *baseDesc->ItemCount, *peerDesc->ItemCount);
  }
  int64_t total = std::max(baseDesc->ItemCount.value_or(0), peerDesc->ItemCount.value_or(0));
  sampler_ = NewSample(Opts.Sample, total);

  auto keys = ParsePrimaryAndSortKey(baseDesc->KeySchema);
  if (!keys)
    return fail(fmt::format("parse primary and sort key failed[{}]", keys.error().message));
  primaryKeyWithType_.name = keys->partitionKey;
  if (!keys->sortKey.empty()) sortKeyWithType_.name = keys->sortKey;

  indexes_.clear();
  for (const auto& index : baseDesc->LocalSecondaryIndexes) {
    indexes_.push_back(IndexInfo{index.IndexName});
    logging::info("{} found LSI[{}] with keySchema[{}]", label(), index.IndexName,
                  KeySchemaText{&index.KeySchema});
  }
  return {};
}

std::optional<AttributeMap> DocumentChecker::keyOf(const AttributeMap& item) const {
  AttributeMap key;
  if (!primaryKeyWithType_.name.empty()) {
    const AttributeValue* value = findAttribute(item, primaryKeyWithType_.name);
    if (!value) {
      logging::error("{} base item missing primary key field[{}]", label(),
                     primaryKeyWithType_.name);
      return std::nullopt;
    }
    key.emplace_back(primaryKeyWithType_.name, *value);
  }
  if (!sortKeyWithType_.name.empty()) {
    const AttributeValue* value = findAttribute(item, sortKeyWithType_.name);
    if (!value) {
      logging::error("{} base item missing sort key field[{}]", label(), sortKeyWithType_.name);
      return std::nullopt;
    }
    key.emplace_back(sortKeyWithType_.name, *value);
  }
  return key;
}

std::unique_ptr<Qos> DocumentChecker::startQos(std::string_view worker, int64_t limit) {
  if (qosObserver_) qosObserver_(worker, limit);
  return StartQoS(limit, qosTick_);
}
