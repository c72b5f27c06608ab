#pragma once

// JSON forms of the report header and of one record, and the text of a record with its field
// names (for the warning about a record that cannot be encoded).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "dynamo/key_schema.h"
#include "report/diff_record.h"

namespace quorlet {

// The value of the header's "meta" member: the run's effective settings and both tables.
struct ReportMeta {
  std::string schemaVersion;
  std::string startTime;
  std::string checkMode;
  int64_t sample = 0;
  int64_t scanParallel = 0;
  int64_t checkParallel = 0;
  int64_t qpsFull = 0;
  int64_t qpsBatchNum = 0;
  std::string sourceTable;
  std::string targetTable;
  std::optional<TableDesc> sourceDesc;  // left out when the table could not be described
  std::optional<TableDesc> targetDesc;
  bool reverseCheck = false;                  // written only when true
  std::vector<std::string> ignoreAttributes;  // written only when not empty
  bool consistentRead = false;                // written only when true
  int64_t recheckDelayMs = 0;                 // written only when not 0
  int64_t lookupBatchSize = 1;                // written only when not 1
  bool indexParallel = false;                 // written only when true
  // The worker's slice of a sliced check, written (all three members) only when set.
  struct SliceMeta {
    int64_t workerCount = 1;
    int64_t workerIndex = 0;
    int64_t totalSegments = 1;
  };
  std::optional<SliceMeta> slice;
};

// The meta object. It holds no floating-point number, so it always encodes.
std::string encodeMeta(const ReportMeta& meta);

// One record as a single line of JSON. Fails when an item holds a number that is not finite.
Result<std::string> encodeRecord(const DiffRecord& record);

// The record with its field names: {Ts:... Type:... ... Summary:<nil>}, values in their default
// text form.
std::string recordText(const DiffRecord& record);

}  // namespace quorlet
