#pragma once

// Something kept in step with the report: a file derived from the records the report writes (the
// repair file), which must list its lines in the report's order and be complete when the report
// is.

#include <cstdint>

#include "common/error.h"
#include "report/diff_record.h"

namespace quorlet {

class RecordFollower {
 public:
  virtual ~RecordFollower() = default;

  // Called with the report's lock held, right after `record` went into the report: records come
  // one at a time, in the report's order. Must not call back into the report.
  virtual void follow(const DiffRecord& record) = 0;

  // Called once, with the report's lock held, when the report is closed (after its closing line):
  // whatever the follower writes must be complete when this returns.
  virtual void finish() = 0;

  // Called with the report's lock held when the report is flushed for a checkpoint: flushes what
  // the follower has written to the storage device and returns its length, which the checkpoint
  // records next to the report's.
  virtual Result<uint64_t> flush() = 0;
};

}  // namespace quorlet
