#pragma once

// The counters of a summary record (table_summary, index_summary, reverse_summary): read from a
// part, added up across parts, and written back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "merge/json_reader.h"

namespace quorlet {

struct SummaryCounts {
  int64_t compared = 0;
  int64_t diff = 0;
  int64_t missing = 0;
  int64_t error = 0;
  std::optional<int64_t> settled;  // only in runs that re-read their findings
  // Only in runs that scan the peer beside the base.
  std::optional<int64_t> scanMatched;
  std::optional<int64_t> lookedUp;
  bool interrupted = false;  // the run was stopped before its end
  bool aborted = false;      // the run gave up (too many errors)
};

// The record types whose `summary` holds counters.
bool isSummaryType(std::string_view type);

// Reads a `summary` object. Every member must be known: a counter this program does not know
// would be lost in the sum, so it is an error, as is a counter that is not a whole number of at
// least 0.
Result<SummaryCounts> readSummary(JsonReader& json, std::string_view raw);

// Adds `part`'s counters to `total` (each optional one only when `part` has it). Fails when a
// sum does not fit in 64 bits.
Status addSummary(SummaryCounts& total, const SummaryCounts& part);

// The `summary` object as the report writes it: compared, diff, missing, error, then settled,
// scan_matched and looked_up when present. (Merged counters are never interrupted or aborted: such
// parts are refused.)
std::string encodeSummary(const SummaryCounts& counts);

}  // namespace quorlet
