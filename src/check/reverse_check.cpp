#include "check/reverse_check.h"

#include <fmt/format.h>

#include "log/log.h"

namespace quorlet {
BaseLookup::BaseLookup(const Roles& roles, ReportWriter& report) : Judge(report), roles_(roles) {}

Finding BaseLookup::judge(ScannedItem& item, const PeerAnswer& answer) {
  if (answer.item) return {};
  DiffRecord record;
  record.table = roles_.baseTable;
  record.base = roles_.baseName;
  record.peer = roles_.peerName;
  record.key = recordKey(item.key);
  if (answer.error) {
    std::string text = fmt::format("reverse base dynamodb query failed[{}]", *answer.error);
    logging::error("{} {}", roles_.label, text);
    record.type = RecordType::ItemError;
    record.error = std::move(text);
    return {Outcome::Error, std::move(record)};
  }
  record.type = RecordType::ItemMissingInBase;
  record.missingIn = roles_.baseName;
  return {Outcome::Missing, std::move(record)};
}

Roles reversed(const Roles& roles) {
  return {roles.peerName, roles.baseName, roles.peerTable, roles.baseTable, roles.label};
}

}  // namespace quorlet
