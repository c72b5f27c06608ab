#pragma once

// How long a check's reads take at least at the limits it is set to: qps_full (the requests each
// scanner and each lookup stage may make in a second) and each side's max_read_units. A limit
// bounds a pass from below; the latency of the endpoint, with check_parallel requests out at once,
// may make it longer, which nothing here can know. Passes run one after the other; within a pass
// the scans, the lookups and both sides' reads go on together. For a sliced check, the time is
// one worker's, with the largest slice and limits of its own. Pure.

#include <vector>

#include "estimate/reads.h"

namespace quorlet {

// What holds a run back.
enum class Bound {
  None,             // nothing: no limit bounds these reads
  Requests,         // qps_full
  SourceReadUnits,  // [source] max_read_units
  TargetReadUnits,  // [target] max_read_units
};

// The time of the passes each limit holds back, added up.
struct BoundTime {
  Bound bound = Bound::None;
  double seconds = 0;

  bool operator==(const BoundTime&) const = default;
};

struct RunTime {
  double seconds = 0;
  // Every limit that holds a pass back, the one that accounts for most of the time first.
  std::vector<BoundTime> bounds;
};

RunTime runTime(const WayReads& way, const CheckShape& shape);

}  // namespace quorlet
