#pragma once

// JSON forms of the report header and of one record, and the text of a record with its field
// names (for the warning about a record that cannot be encoded).

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "report/report.h"

// The value of the header's "meta" member: the run's effective settings and both tables.
struct ReportMeta {
  std::string SchemaVersion;
  std::string StartTime;
  std::string CheckMode;
  int64_t Sample = 0;
  int64_t ScanParallel = 0;
  int64_t CheckParallel = 0;
  int64_t QpsFull = 0;
  int64_t QpsBatchNum = 0;
  std::string SourceTable;
  std::string TargetTable;
  std::optional<TableDesc> SourceDesc;
  std::optional<TableDesc> TargetDesc;
};

// The meta object. It holds no floating-point number, so it always encodes.
std::string encodeMeta(const ReportMeta& meta);

// One record as a single line of JSON. Fails when an item holds a number that is not finite.
Result<std::string> encodeRecord(const DiffRecord& record);

// The record with its field names: {Ts:... Type:... ... Summary:<nil>}, values in their default
// text form.
std::string recordText(const DiffRecord& record);
