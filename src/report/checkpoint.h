#pragma once

// What a checkpoint file holds: how far a run has got, so that a run started again with resume
// continues it instead of starting over. A run is a row of passes (the table, then each index in
// the order the table lists them, then the reverse check); the passes before `pass` are finished
// and their summaries are in the report. Of the pass under way, each segment is recorded with the
// key to go on scanning from (none: from its start) or as done, and `counts` hold what its
// finished pages came to. The report (and the repair file) are cut back to the recorded lengths
// when the run is resumed: everything after them was written by pages that are scanned again.
//
// The file is JSON, written by encodeCheckpoint and read back by parseCheckpoint, which refuses
// anything it did not write (a clear error rather than a guess). Plain values.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "dynamo/attribute_value.h"
#include "report/diff_record.h"

namespace quorlet {

// The file's name inside the output directory.
inline constexpr std::string_view kCheckpointFileName = "checkpoint.json";

// How far one scan of a segment has got.
struct ScanMark {
  bool done = false;
  std::optional<AttributeMap> startKey;  // where the scan goes on; none: from the start

  bool operator==(const ScanMark&) const = default;
};

struct SegmentMark {
  int64_t segment = 0;
  bool done = false;
  std::optional<AttributeMap> startKey;  // where the scan goes on; none: from the start
  // When the peer is scanned beside the base: how far the peer's scan of the segment has got.
  std::optional<ScanMark> peer;

  bool operator==(const SegmentMark&) const = default;
};

struct Checkpoint {
  // The settings that decide what a run checks and writes, by name: a run may only continue one
  // made with the same.
  std::map<std::string, std::string> settings;
  std::vector<std::string> indexes;   // of the base table, in their order; empty until known
  int64_t pass = 0;                   // the pass under way: 0 the table, then the indexes, ...
  std::vector<SegmentMark> segments;  // of the pass under way; empty: none started yet
  TableSummary counts;                // of the pass under way, its finished pages
  std::optional<TableSummary> tableCounts;  // the table pass's, once it has finished
  // When the peer is scanned beside the base: what the finished pages of the peer's scan came to
  // in the pass under way, and what the table pass's peer side came to once it has finished (the
  // reverse check's counts).
  std::optional<TableSummary> peerCounts;
  std::optional<TableSummary> reverseCounts;
  uint64_t reportLength = 0;
  int64_t reportRecords = 0;  // records (summaries too) in the report up to reportLength
  int64_t findings = 0;       // records other than summaries among them
  uint64_t repairLength = 0;  // of the repair file; 0 without one
  // When the run counts read units: what the pass under way consumed so far (its reads of every
  // run, committed or not), and what the passes through consumed.
  std::optional<ReadUnits> passReadUnits;
  std::optional<ReadUnits> passedReadUnits;

  bool operator==(const Checkpoint&) const = default;
};

std::string encodeCheckpoint(const Checkpoint& checkpoint);

// The error says what is wrong, for "checkpoint[PATH] unreadable[<error>]".
Result<Checkpoint> parseCheckpoint(std::string_view text);

// The first setting that differs between a checkpoint's and a run's, as
// "NAME was OLD, is NEW"; empty when they agree.
std::string settingsMismatch(const std::map<std::string, std::string>& recorded,
                             const std::map<std::string, std::string>& current);

}  // namespace quorlet
