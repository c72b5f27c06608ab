#include "check/item_check.h"

#include <fmt/format.h>

#include <algorithm>

#include "check/page_ledger.h"
#include "check/records.h"
#include "check/same_item.h"
#include "value/compare.h"
#include "value/decode.h"
#include "value/normalize.h"

namespace quorlet {
Outcome Judge::settle(ScannedItem& item, const PeerAnswer& answer) {
  Finding finding = judge(item, answer);
  if (item.page) {
    item.page->settle(finding.outcome, std::move(finding.record), item.paired);
  } else if (finding.record) {
    report_.write(std::move(*finding.record));
  }
  return finding.outcome;
}

Result<void> decodeScanned(ScannedItem& item) {
  if (item.raw.empty()) return {};
  auto data = decodeAttributeMap(item.raw);
  if (!data) return tl::unexpected(std::move(data.error()));
  item.data = std::move(*data);
  item.raw = AttributeMap{};
  return {};
}

FindingKinds FindingKinds::forTable() {
  return {RecordType::ItemDiff, RecordType::ItemMissingInPeer, RecordType::ItemError, ""};
}

FindingKinds FindingKinds::forIndex(std::string indexName) {
  return {RecordType::IndexItemDiff, RecordType::IndexItemMissingInPeer, RecordType::IndexItemError,
          std::move(indexName)};
}

PeerComparison::PeerComparison(const Roles& roles, ReportWriter& report, CheckEvents& events,
                               FindingKinds kinds, AttributeFilter filter)
    : Judge(report),
      roles_(roles),
      events_(events),
      kinds_(std::move(kinds)),
      filter_(std::move(filter)) {}

Finding PeerComparison::judge(ScannedItem& item, const PeerAnswer& answer) {
  if (answer.item && !item.raw.empty() && identicalOnTheWire(item.raw, *answer.item, filter_)) {
    return {};
  }
  const bool inIndex = !kinds_.indexName.empty();
  // The scanned item was checked to decode before it was queued; this cannot fail in practice,
  // and would be a failed comparison if it did.
  if (auto decoded = decodeScanned(item); !decoded) {
    const std::string& cause = decoded.error().message;
    events_.tell(events::BaseItemUndecodable{cause});
    DiffRecord record = checkRecord(kinds_.errorType, roles_, kinds_.indexName);
    record.key = recordKey(item.key);
    record.error = cause;
    return {Outcome::Error, std::move(record)};
  }

  // Most items are equal and write nothing, so the record (and its decoded key) is only made on
  // the paths that write one.
  auto newRecord = [&](RecordType type) {
    DiffRecord record = checkRecord(type, roles_, kinds_.indexName);
    record.key = recordKey(item.key);
    record.baseItem = Value{std::move(item.data)};
    return record;
  };

  if (answer.error) {
    std::string text = inIndex ? fmt::format("index[{}] peer dynamodb query failed[{}]",
                                             kinds_.indexName, *answer.error)
                               : fmt::format("peer dynamodb query failed[{}]", *answer.error);
    events_.tell(events::LookupFailed{text});
    DiffRecord record = newRecord(kinds_.errorType);
    record.peerItem = Value{};  // written as null: the lookup itself failed
    record.error = std::move(text);
    return {Outcome::Error, std::move(record)};
  }
  if (!answer.item) {
    DiffRecord record = newRecord(kinds_.missingType);
    record.missingIn = roles_.peerName;
    record.missing = inIndex
                         ? fmt::format("index[{}] peer dynamodb item not found", kinds_.indexName)
                         : std::string("peer dynamodb item not found");
    return {Outcome::Missing, std::move(record)};
  }
  auto peerData = decodeAttributeMap(*answer.item);
  if (!peerData) {
    const std::string& cause = peerData.error().message;
    events_.tell(events::PeerItemUndecodable{cause});
    DiffRecord record = newRecord(kinds_.errorType);
    record.error =
        inIndex ? fmt::format("index[{}] unmarshal failed: {}", kinds_.indexName, cause) : cause;
    return {Outcome::Error, std::move(record)};
  }
  ValueMap baseCompared = convertToMap(item.data);
  ValueMap peerCompared = convertToMap(*peerData);
  filter_.apply(baseCompared, peerCompared);
  CompareResult result = compareAndDiff(baseCompared, peerCompared);
  if (result.equal) return {};
  DiffRecord record = newRecord(kinds_.diffType);
  record.peerItem = Value{std::move(*peerData)};
  record.cmpDiff = std::move(result.diff);
  return {Outcome::Diff, std::move(record)};
}

}  // namespace quorlet
