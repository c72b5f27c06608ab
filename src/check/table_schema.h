#pragma once

// The key-schema agreement of the two tables, and the record that says they disagree.

#include <ctime>
#include <optional>
#include <string>

#include "check/events.h"
#include "dynamo/key_schema.h"
#include "report/report_writer.h"

namespace quorlet {

// Empty when the key schemas agree (told as SchemaPassed), otherwise the first difference found.
std::string validateTableSchema(const std::optional<TableKeys>& source,
                                const std::optional<TableKeys>& target, CheckEvents& events);

// Appends the schema-mismatch record, time-stamped to the whole second.
void writeTableSchemaDiff(ReportWriter& report, const std::string& sourceTable,
                          const std::string& targetTable, const std::string& diff);

// Local time as 2026-12-15T23:10:05Z or 2026-12-15T23:10:05+02:00.
std::string secondsTimestamp(std::time_t when);

}  // namespace quorlet
