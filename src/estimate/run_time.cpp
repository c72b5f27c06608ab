#include "estimate/run_time.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace quorlet {
namespace {

// The share of every pass that the largest slice holds.
double workerShare(const CheckShape& shape) {
  if (!shape.sliced || shape.totalSegments <= 0) return 1;
  const int64_t workers = std::max<int64_t>(shape.workerCount, 1);
  const int64_t largest = (shape.totalSegments + workers - 1) / workers;
  return static_cast<double>(largest) / static_cast<double>(shape.totalSegments);
}

// A rate limiter hands out its requests per second a whole second at a time, the first second's
// after one second (flow/rate_limiter.h).
double secondsAt(double requests, double perSecond) {
  return requests > 0 ? std::ceil(requests / perSecond - 1e-9) : 0;
}

struct PassPace {
  int64_t scanners = 1;
  double scannerRate = 1;  // pages per second of each scanner
  double lookupRate = 1;   // requests per second of the lookups together
};

// As run/plan_builder.cpp paces them: a wide pass shares qps_full among its scanners and lets each
// lookup in flight make qps_full requests; a narrow one scans and looks up at qps_full each.
PassPace paceOf(const PassReads& pass, const CheckShape& shape) {
  const auto qps = static_cast<double>(std::max<int64_t>(shape.qpsFull, 1));
  if (!pass.wide) return {1, qps, qps};
  const int64_t parallel = std::max<int64_t>(shape.scanParallel, 1);
  const int64_t segments =
      shape.sliced ? static_cast<int64_t>(
                         std::ceil(workerShare(shape) * static_cast<double>(shape.totalSegments)))
                   : parallel;
  return {std::max<int64_t>(1, std::min(parallel, segments)),
          static_cast<double>(std::max<int64_t>(1, shape.qpsFull / parallel)),
          qps * static_cast<double>(std::max<int64_t>(shape.checkParallel, 1))};
}

}  // namespace

RunTime runTime(const WayReads& way, const CheckShape& shape) {
  const double share = workerShare(shape);
  const auto batch = static_cast<double>(std::max<int64_t>(shape.lookupBatchSize, 1));
  std::map<Bound, double> secondsBy;
  RunTime run;
  for (const auto& pass : way.passes) {
    const PassPace pace = paceOf(pass, shape);
    // Each side's scanners go through their pages alongside the other side's.
    const double pages = std::max(pass.source.scanPages, pass.target.scanPages) * share;
    // Each side's lookups (in a pass that scans both, each side's leftovers) have a limiter of
    // their own.
    const double requests =
        std::max(std::ceil(pass.source.lookups / batch), std::ceil(pass.target.lookups / batch)) *
        share;
    std::pair<double, Bound> longest{0, Bound::None};
    auto consider = [&longest](double seconds, Bound bound) {
      if (seconds > longest.first) longest = {seconds, bound};
    };
    consider(secondsAt(pages / static_cast<double>(pace.scanners), pace.scannerRate),
             Bound::Requests);
    consider(secondsAt(requests, pace.lookupRate), Bound::Requests);
    if (shape.sourceReadUnits > 0) {
      consider(pass.source.units() * share / shape.sourceReadUnits, Bound::SourceReadUnits);
    }
    if (shape.targetReadUnits > 0) {
      consider(pass.target.units() * share / shape.targetReadUnits, Bound::TargetReadUnits);
    }
    run.seconds += longest.first;
    secondsBy[longest.second] += longest.first;
  }
  for (const auto& [bound, seconds] : secondsBy) {
    if (bound != Bound::None && seconds > 0) run.bounds.push_back({bound, seconds});
  }
  std::stable_sort(run.bounds.begin(), run.bounds.end(),
                   [](const BoundTime& a, const BoundTime& b) { return a.seconds > b.seconds; });
  return run;
}

}  // namespace quorlet
