#pragma once

// The repair file (repair_output): follows the report (report/record_follower.h) and appends, for
// every finding that a write can mend, one DynamoDB WriteRequest line (report/repair_line.h) that
// targets the peer table. Its lines are in the order of the report's records, since the report
// hands them over one at a time under its own lock. The tool itself never writes to a table.
//
// A run resumed from a checkpoint must cut this file back to the length it had when the
// checkpoint was taken, as it does the report: size() is the length to record with it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/file.h"
#include "common/thread_annotations.h"
#include "report/record_follower.h"

namespace quorlet {

class RepairWriter final : public RecordFollower {
 public:
  // Creates or truncates the file `name` inside `dir` (which must exist) and logs
  // "Repair file: PATH". The error reads "create repair file[PATH] failed[<reason>]".
  static Result<std::unique_ptr<RepairWriter>> open(const std::string& dir,
                                                    const std::string& name);

  // Opens the existing file `name` inside `dir` of a run that is resumed, cut back to `length`
  // (what its checkpoint recorded), and logs "Repair file: PATH". A file shorter than that is an
  // error: lines the checkpoint counts as written are gone.
  static Result<std::unique_ptr<RepairWriter>> resume(const std::string& dir,
                                                      const std::string& name, uint64_t length);

  // Appends the record's repair line, if it has one. A record whose line cannot be made is left
  // out with a WARNING line; a failed write gets an ERROR line (the first only) and is kept.
  // Safe to call from many threads; does nothing once finished.
  void follow(const DiffRecord& record) override;

  // Flushes the file to the storage device and closes it. Later calls do nothing.
  void finish() override;

  Result<uint64_t> flush() override;

  // The first write or flush that failed, sticky; its text names the file and the cause.
  Status writeStatus() const;

  // The bytes written so far (what a checkpoint records), and the lines.
  std::uint64_t size() const;
  std::int64_t lines() const;

  const std::string& path() const { return path_; }

 private:
  // `size` bytes in the file already.
  RepairWriter(File file, std::string path, std::uint64_t size)
      : file_(std::move(file)), path_(std::move(path)), size_(size) {}

  void keepFailure(const Error& error) QUORLET_REQUIRES(mutex_);

  mutable Mutex mutex_;
  File file_ QUORLET_GUARDED_BY(mutex_);
  const std::string path_;
  std::uint64_t size_ QUORLET_GUARDED_BY(mutex_);
  std::int64_t lines_ QUORLET_GUARDED_BY(mutex_) = 0;
  std::optional<Error> failure_ QUORLET_GUARDED_BY(mutex_);
};

}  // namespace quorlet
