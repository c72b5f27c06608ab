#pragma once

// The first line of each part, {"meta":{...},"records":[, and what the parts' metas must have in
// common for their records to make one report.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "merge/json_reader.h"

namespace quorlet {

struct PartHeader {
  std::string path;
  std::vector<std::pair<std::string, std::string>> meta;  // member name and JSON text, in order
  // The part's slice; a report without these members is the whole check, worker 0 of 1.
  int64_t workerCount = 1;
  int64_t workerIndex = 0;
};

// Reads a part's first line. The error says what is wrong with it (the caller names the part).
Result<PartHeader> readPartHeader(JsonReader& json, std::string path, std::string_view line);

// Why the parts do not make one report, one text per reason: members of a part's meta that
// differ from the first part's (every member but start_time and worker_index, so the tables,
// the modes and worker_count included), worker indexes outside 0..worker_count-1, and slices
// that no part has or more than one has. Empty when they belong together.
std::vector<std::string> checkParts(const std::vector<PartHeader>& parts);

// The merged report's meta: the first part's members in its order, without worker_index, and
// with the earliest start_time of all parts. `parts` is not empty.
std::string mergedMeta(JsonReader& json, const std::vector<PartHeader>& parts);

}  // namespace quorlet
