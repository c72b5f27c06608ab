#pragma once

// JSON forms of the report header and of one record, and the text of a record with its field
// names (for the warning about a record that cannot be encoded).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/setting_value.h"
#include "dynamo/key_schema.h"
#include "report/diff_record.h"

namespace quorlet {

// The value of the header's "meta" member: the run's settings and both tables.
struct ReportMeta {
  std::string schemaVersion;
  std::string startTime;
  // Written after start_time, before the tables' descriptions.
  std::vector<NamedSetting> settings;
  std::optional<TableKeys> sourceDesc;  // left out when the table could not be described
  std::optional<TableKeys> targetDesc;
  // Written after the descriptions: the opt-in settings not at their defaults, then the slice.
  std::vector<NamedSetting> optionalSettings;
};

// The meta object. It holds no floating-point number, so it always encodes. A text setting is a
// JSON string, a list of texts an array of strings.
std::string encodeMeta(const ReportMeta& meta);

// One record as a single line of JSON. Fails when an item holds a number that is not finite.
Result<std::string> encodeRecord(const DiffRecord& record);

// The record with its field names: {Ts:... Type:... ... Summary:<nil>}, values in their default
// text form.
std::string recordText(const DiffRecord& record);

}  // namespace quorlet
