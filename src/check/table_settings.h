#pragma once

// The table settings comparison (check_table_settings): what a copy needs besides its items to
// serve the same application. Global secondary indexes, time to live, the stream, point-in-time
// recovery, encryption, billing mode, table class and deletion protection are compared;
// throughput figures and ARNs, which legitimately differ between two tables, are not. Runs on
// the main task before the data check; nothing here is shared between threads.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "check/events.h"
#include "dynamo/dynamo_client.h"
#include "report/report_writer.h"
#include "value/value.h"

namespace quorlet {

// One table's settings as they are compared, by dotted setting name. Defaults that the service
// leaves out of its answers are filled in, so that equal settings never differ by their form.
struct TableSettings {
  // Each global secondary index's description by index name: "key_schema"
  // ({"partition_key", "sort_key"}), "projection" (the projection type) and
  // "non_key_attributes" (sorted names, [] when none).
  std::map<std::string, ValueMap, std::less<>> gsis;
  // Every other setting that was read ("ttl.status", "pitr", ...). A setting that could not be
  // read is left out and so not compared.
  std::map<std::string, Value, std::less<>> values;
  // False when DescribeTable's settings members could not be read: then neither `gsis` nor the
  // settings read from that answer are compared.
  bool describedRead = true;
};

// The settings carried by DescribeTable's answer: gsi.*, stream.enabled, stream.view_type,
// sse.type, billing_mode, table_class and deletion_protection.
TableSettings describedSettings(const TableSettingsDescription& description);

// Adds ttl.status and ttl.attribute.
void addTimeToLive(TableSettings& settings, const TimeToLiveDescription& description);

// Adds pitr.
void addContinuousBackups(TableSettings& settings, const ContinuousBackupsDescription& description);

// One setting that differs; null on the side that has none.
struct SettingDifference {
  std::string setting;
  Value source;
  Value target;
};

// The differences in ascending order of setting name. An index present on one side only is one
// difference, "gsi.NAME", whose other side is null; only the indexes present on both sides are
// compared member by member. Settings read on one side only are not compared.
std::vector<SettingDifference> compareSettings(const TableSettings& source,
                                               const TableSettings& target);

// One side of the comparison. Every reference must outlive the comparison.
struct SettingsSide {
  DynamoClient& client;
  const std::string& table;
  const TableDescription& description;  // the answer the schema check used
};

// Reads both tables' settings, writes one "table_settings_diff" record per difference or failed
// settings call and tells how it went (SettingsCompared). A call that an endpoint does not offer
// skips its setting (SettingNotSupported); any other failed call is told (SettingNotCompared) and
// recorded. Returns the number of records written: the settings findings.
int64_t checkTableSettings(const SettingsSide& source, const SettingsSide& target,
                           ReportWriter& report, CheckEvents& events);

}  // namespace quorlet
