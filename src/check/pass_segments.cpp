/*
 * Turns a pass's plan into parallel vectors in which one index stands for one segment. Without a
 * ledger every scan starts at the beginning; with one, its answer decides what is scanned and from
 * where.
 */
#include "check/pass_segments.h"

namespace quorlet {

PassSegments PassSegments::of(const PassPlan& pass, PageLedger* ledger) {
  PassSegments planned;
  if (!pass.segmented) {
    planned.segments = {0};
  } else if (pass.segments.empty()) {
    for (int64_t s = 0; s < pass.scanParallel; ++s) planned.segments.push_back(s);
    planned.totalSegments = pass.scanParallel;
  } else {
    planned.segments = pass.segments;
    planned.totalSegments = pass.totalSegments;
  }
  const std::size_t count = planned.segments.size();
  if (!ledger) {
    planned.startKeys.assign(count, std::nullopt);
    planned.baseThrough.assign(count, false);
    planned.peerMarks.assign(count, ScanMark{});
    return planned;
  }
  std::vector<SegmentMark> remaining =
      ledger->beginPass(pass.number, planned.segments, pass.peerScanned);
  // The marks replace the planned list and may be fewer, while totalSegments stays as planned.
  planned.segments.clear();
  for (auto& mark : remaining) {
    planned.segments.push_back(mark.segment);
    planned.startKeys.push_back(std::move(mark.startKey));
    planned.baseThrough.push_back(mark.done);
    planned.peerMarks.push_back(mark.peer.value_or(ScanMark{}));
  }
  return planned;
}

}  // namespace quorlet
