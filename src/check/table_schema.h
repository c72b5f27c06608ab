#pragma once

// The tables' descriptions for the report header and the key-schema agreement of the two tables.

#include <ctime>
#include <optional>
#include <string>

#include "dynamo/dynamo_client.h"
#include "dynamo/key_schema.h"
#include "report/report_writer.h"

namespace quorlet {

// Describes the table; none (after an ERROR line) when DescribeTable fails. `unreachable`, when
// given, is set when it failed for any reason but the table not existing.
std::optional<TableDescription> describeOrLog(DynamoClient& client, const std::string& tableName,
                                              bool* unreachable = nullptr);

// Whether a failed DescribeTable says the table does not exist (the client's error text opens
// with the service's error code).
bool isTableNotFound(const Error& error);

// The keys of describeOrLog's answer.
std::optional<TableDesc> describeForReport(DynamoClient& client, const std::string& tableName);

// Empty when the key schemas agree (after an INFO line saying so), otherwise the first
// difference found.
std::string validateTableSchema(const std::optional<TableDesc>& source,
                                const std::optional<TableDesc>& target);

// Appends the schema-mismatch record, time-stamped to the whole second.
void writeTableSchemaDiff(ReportWriter& report, const std::string& sourceTable,
                          const std::string& targetTable, const std::string& diff);

// Local time as 2026-12-15T23:10:05Z or 2026-12-15T23:10:05+02:00.
std::string secondsTimestamp(std::time_t when);

}  // namespace quorlet
