#pragma once

// The fatal errors of a check, as values: what failed (a scan of which segment on which side, a
// scanned item, the report, a thread of which role, the outline, the resume, max_errors) and the
// error it failed with, whose code the run keeps. The engine never words them: the console layer
// does (run/fatal_lines.h), so that the run ends with the one line it prints.

#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <variant>

#include "check/pass_kind.h"
#include "common/error.h"

namespace quorlet {
namespace failure {

// A Scan that failed after its retries: of segment `segment` out of `totalSegments` in a table or
// reverse pass, of the index in an index pass; `peer` when it was the scan of the peer beside the
// base's.
struct ScanFailed {
  PassKind pass = PassKind::Table;
  bool peer = false;
  int64_t segment = 0;
  int64_t totalSegments = 1;
  std::string indexName;
};

// A scanned item that cannot be decoded; of the peer's scan beside the base's when `peer`.
struct ItemUndecodable {
  bool peer = false;
};

// A write to the report failed (the report's own ERROR line has said why): while a pass was under
// way, or once the check had ended.
struct ReportUnwritable {
  bool duringPass = true;
};

// A thread of the pipeline, a lookup stage or a recheck that the system would not start; the
// cause says which ("start decoder thread failed[...]").
struct ThreadNotStarted {
  std::string role;
};

// The base table's keys give no way to look an item up (the cause says why).
struct OutlineUnusable {};

// The checkpoint does not fit the table (the cause says why).
struct ResumeRefused {};

// max_errors reached: the failed lookups counted, and the last one's error.
struct ErrorLimitReached {
  int64_t errors = 0;
  std::string lastError;
};

// What the run handed the engine does not hold what the check needs: the plan no pass of the
// table (`pass` Table) or of index `indexName` (`pass` Index), the table's pass no reverse counts
// (`pass` Reverse).
struct PlanIncomplete {
  PassKind pass = PassKind::Table;
  std::string indexName;
};

// A resumed run's checkpoint says the table's pass is through but holds no counts of it.
struct CheckpointIncomplete {};

}  // namespace failure

using FailedPart =
    std::variant<failure::ScanFailed, failure::ItemUndecodable, failure::ReportUnwritable,
                 failure::ThreadNotStarted, failure::OutlineUnusable, failure::ResumeRefused,
                 failure::ErrorLimitReached, failure::PlanIncomplete,
                 failure::CheckpointIncomplete>;

struct CheckFailure {
  FailedPart what;
  Error cause;  // its code is the failure's
};

template <typename T>
using CheckResult = tl::expected<T, CheckFailure>;
using CheckStatus = tl::expected<void, CheckFailure>;

inline tl::unexpected<CheckFailure> checkFailed(FailedPart what, Error cause) {
  return tl::unexpected<CheckFailure>(CheckFailure{std::move(what), std::move(cause)});
}

}  // namespace quorlet
