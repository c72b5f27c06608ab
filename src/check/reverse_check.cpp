#include "check/reverse_check.h"

#include <fmt/format.h>

#include "check/records.h"

namespace quorlet {

BaseLookup::BaseLookup(const Roles& roles, ReportWriter& report, CheckEvents& events)
    : Judge(report), roles_(roles), events_(events) {}

Finding BaseLookup::judge(ScannedItem& item, const PeerAnswer& answer) {
  if (answer.item) return {};
  if (answer.error) {
    std::string text = fmt::format("reverse base dynamodb query failed[{}]", *answer.error);
    events_.tell(events::LookupFailed{text});
    DiffRecord record = checkRecord(RecordType::ItemError, roles_);
    record.key = recordKey(item.key);
    record.error = std::move(text);
    return {Outcome::Error, std::move(record)};
  }
  DiffRecord record = checkRecord(RecordType::ItemMissingInBase, roles_);
  record.missingIn = roles_.baseName;
  record.key = recordKey(item.key);
  return {Outcome::Missing, std::move(record)};
}

}  // namespace quorlet
