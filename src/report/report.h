#pragma once

// The JSON difference report: one file holding {"meta":...,"records":[...]}, one record per line.
// One report per process (the global report writer); records may be written from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "value/value.h"

struct KeySchema {
  std::string PartitionKey;
  std::string SortKey;  // empty when the table has none
};

struct IndexDesc {
  std::string Name;
  std::string PartitionKey;
  std::string SortKey;
};

// One table's key schema as the report header shows it.
struct TableDesc {
  std::string TableName;
  KeySchema PrimaryKey;
  std::vector<IndexDesc> LSIs;
};

struct TableSummary {
  int64_t Compared = 0;
  int64_t Diff = 0;
  int64_t Missing = 0;
  int64_t Error = 0;
};

// One record. Text members are left out of the JSON when empty; Key when absent or empty;
// BaseItem and PeerItem only when never set (a null Value is written as null); Summary when
// absent. An empty Ts is filled with reportNow() by the writer.
struct DiffRecord {
  std::string Ts;
  std::string Type;
  std::string Table;
  std::string Base;
  std::string Peer;
  std::string IndexName;
  std::string MissingIn;
  std::optional<ValueMap> Key;
  std::optional<Value> BaseItem;
  std::optional<Value> PeerItem;
  std::string CmpDiff;
  std::string Error;
  std::string Missing;
  std::optional<TableSummary> Summary;
};

// Creates the output directory (with parents), opens the report file and writes its header.
// Does nothing when a report is already open.
Status initReporterWithDesc(const std::optional<TableDesc>& source,
                            const std::optional<TableDesc>& target);

// Appends one record (a no-op when no report is open).
void writeRecord(DiffRecord record);

// Writes the closing tail and closes the file (a no-op when no report is open).
void closeReporter();

// Current local time as 2024-05-06T07:08:09.25+02:00 (fraction trimmed, Z for UTC).
std::string reportNow();
