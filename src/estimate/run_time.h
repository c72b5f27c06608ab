#pragma once

// How long a check's reads take at least at the limits it is set to: the rates its plan gives
// each scanner and each lookup stage (qps_full) and each side's max_read_units. A limit bounds a
// pass from below; the latency of the endpoint, with check_parallel requests out at once, may
// make it longer, which nothing here can know. Passes run one after the other; within a pass the
// scans, the lookups and both sides' reads go on together. For a sliced check, the time is one
// worker's, with the largest slice and limits of its own. Pure.

#include <vector>

#include "check/plan.h"
#include "estimate/reads.h"

namespace quorlet {

// What holds a run back.
enum class Bound {
  None,             // nothing: no limit bounds these reads
  Requests,         // qps_full
  SourceReadUnits,  // [source] max_read_units
  TargetReadUnits,  // [target] max_read_units
};

// Read capacity units per second each side's reads stay within ([side] max_read_units); 0: no
// limit. The plan does not hold them: each side's client does.
struct ReadUnitLimits {
  double source = 0;
  double target = 0;
};

// The time of the passes each limit holds back, added up.
struct BoundTime {
  Bound bound = Bound::None;
  double seconds = 0;

  bool operator==(const BoundTime&) const = default;
};

// No pass is said to take longer than this (about 114,000 years): beyond it a time is only
// "more than" this, whatever the limits (a max_read_units of 1e-300 would make it infinite).
constexpr double kLongestSeconds = 3.6e12;

struct RunTime {
  double seconds = 0;
  // Every limit that holds a pass back, the one that accounts for most of the time first.
  std::vector<BoundTime> bounds;
};

// The time of `way`, the reads of `plan`.
RunTime runTime(const WayReads& way, const CheckPlan& plan, const ReadUnitLimits& limits);

}  // namespace quorlet
