#include "estimate/run_time.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace quorlet {
namespace {

// The share of every pass that the largest slice holds.
double workerShare(const CheckPlan& plan) {
  if (!plan.sliced || plan.totalSegments <= 0) return 1;
  const int64_t workers = std::max<int64_t>(plan.workerCount, 1);
  const int64_t largest = (plan.totalSegments + workers - 1) / workers;
  return static_cast<double>(largest) / static_cast<double>(plan.totalSegments);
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

// As the plan paces the pass: its scanners at their own rate each, at most one a segment of the
// largest slice, and each lookup in flight at its rate.
PassPace paceOf(const PassPlan& pass, const CheckPlan& plan) {
  const int64_t parallel = std::max<int64_t>(pass.scanParallel, 1);
  const int64_t segments =
      plan.sliced ? static_cast<int64_t>(
                        std::ceil(workerShare(plan) * static_cast<double>(plan.totalSegments)))
                  : parallel;
  return {std::max<int64_t>(1, std::min(parallel, segments)),
          static_cast<double>(std::max<int64_t>(1, pass.scanRate)),
          static_cast<double>(std::max<int64_t>(pass.lookupRate, 1)) *
              static_cast<double>(std::max<int64_t>(pass.checkParallel, 1))};
}

}  // namespace

RunTime runTime(const WayReads& way, const CheckPlan& plan, const ReadUnitLimits& limits) {
  const double share = workerShare(plan);
  std::map<Bound, double> secondsBy;
  RunTime run;
  for (const auto& reads : way.passes) {
    const PassPlan& pass = reads.pass;
    const PassPace pace = paceOf(pass, plan);
    const auto batch = static_cast<double>(std::max<int64_t>(pass.lookupBatchSize, 1));
    // Each side's scanners go through their pages alongside the other side's.
    const double pages = std::max(reads.source.scanPages, reads.target.scanPages) * share;
    // Each side's lookups (in a pass that scans both, each side's leftovers) have a limiter of
    // their own.
    const double requests =
        std::max(std::ceil(reads.source.lookups / batch), std::ceil(reads.target.lookups / batch)) *
        share;
    std::pair<double, Bound> longest{0, Bound::None};
    auto consider = [&longest](double seconds, Bound bound) {
      seconds = std::min(seconds, kLongestSeconds);
      if (seconds > longest.first) longest = {seconds, bound};
    };
    consider(secondsAt(pages / static_cast<double>(pace.scanners), pace.scannerRate),
             Bound::Requests);
    consider(secondsAt(requests, pace.lookupRate), Bound::Requests);
    if (limits.source > 0) {
      consider(reads.source.units() * share / limits.source, Bound::SourceReadUnits);
    }
    if (limits.target > 0) {
      consider(reads.target.units() * share / limits.target, Bound::TargetReadUnits);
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
