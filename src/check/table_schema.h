#pragma once

// Table descriptions for the report header and the key-schema agreement of the two tables.

#include <ctime>
#include <optional>
#include <string>

#include "dynamo/client.h"
#include "report/report.h"

// Describes the table; none (after an ERROR line) when DescribeTable fails.
std::optional<TableDesc> getTableDesc(DynamoClient& client, const std::string& tableName);

// The description as the report shows it, built from a DescribeTable answer.
TableDesc tableDescFrom(const std::string& tableName, const TableDescription& description);

// Empty when the key schemas agree, otherwise the first difference found.
std::string validateTableSchema(const std::optional<TableDesc>& source,
                                const std::optional<TableDesc>& target);

// Appends the schema-mismatch record, time-stamped to the whole second.
void writeTableSchemaDiff(const std::string& sourceTable, const std::string& targetTable,
                          const std::string& diff);

// Local time as 2026-12-15T23:10:05Z or 2026-12-15T23:10:05+02:00.
std::string secondsTimestamp(std::time_t when);
