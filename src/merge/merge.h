#pragma once

// Merging the reports of the workers of one sliced check (each scanned its own share of the
// table's segments) into the one report an unsliced check would have written.
//
// The parts are read line by line, twice: their first lines to check that they belong together,
// then their records, which are copied into the merged report in worker order. Memory is bounded
// by the longest line, whatever the reports' sizes.

#include <string>
#include <vector>

#include "common/error.h"

namespace quorlet {

struct MergeRequest {
  std::vector<std::string> reports;  // the parts, in any order
  std::string output;                // the merged report's path
};

struct MergeOutcome {
  // Why the parts do not make one report (missing, repeated or inconsistent slices, parts that
  // are unreadable, incomplete, interrupted or aborted), one text per reason naming the part.
  // When not empty, nothing was written.
  std::vector<std::string> problems;
  std::string summary;    // the account for a person, when the merge was written
  bool findings = false;  // the merged report holds findings
};

// Merges `request.reports` into `request.output`. Fails only when the merged report cannot be
// written; nothing is left under the output name then.
Result<MergeOutcome> mergeReports(const MergeRequest& request);

}  // namespace quorlet
