#pragma once

// One record of the difference report.

#include <cstdint>
#include <optional>
#include <string>

#include "report/record_type.h"
#include "value/value.h"

namespace quorlet {

struct TableSummary {
  int64_t compared = 0;
  int64_t diff = 0;
  int64_t missing = 0;
  int64_t error = 0;
  // Findings that vanished when read again after recheck_delay_ms; none without rechecks.
  std::optional<int64_t> settled = std::nullopt;
  // When the peer is scanned beside the base: the items paired by the two scans, and those that
  // had to be looked up instead. None when the peer is looked up item by item.
  std::optional<int64_t> scanMatched = std::nullopt;
  std::optional<int64_t> lookedUp = std::nullopt;
  // The run stopped before this check was through: at a signal, or at max_errors. Written only
  // when true.
  bool interrupted = false;
  bool aborted = false;

  bool operator==(const TableSummary&) const = default;
};

// The read capacity units consumed on each side (ConsumedCapacity, as the service reported it).
struct ReadUnits {
  double source = 0;
  double target = 0;

  ReadUnits& operator+=(const ReadUnits& other) {
    source += other.source;
    target += other.target;
    return *this;
  }
  bool operator==(const ReadUnits&) const = default;
};

// Text members are left out of the JSON when empty; key when absent or empty; baseItem,
// peerItem, source and target only when never set (a null Value is written as null); summary
// when absent. An empty ts is filled with the time of writing by the report writer.
struct DiffRecord {
  std::string ts;
  RecordType type = RecordType::ItemDiff;
  std::string table;
  std::string base;
  std::string peer;
  std::string indexName;
  std::string setting;          // a table setting's dotted name
  std::optional<Value> source;  // that setting's value on each side
  std::optional<Value> target;
  std::string missingIn;
  std::optional<ValueMap> key;
  std::optional<Value> baseItem;
  std::optional<Value> peerItem;
  std::string cmpDiff;
  std::string error;
  std::string missing;
  std::optional<TableSummary> summary;
  std::optional<ReadUnits> readUnits;  // of a summary's pass, when the run counts them
};

}  // namespace quorlet
