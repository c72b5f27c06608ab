#pragma once

// The JSON difference report: one file holding {"meta":...,"records":[...]}, one record per line,
// written as the check goes. Records go straight to the file (nothing is buffered in the
// process), so a run cut short leaves every record written before it in the file.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/file.h"
#include "common/thread_annotations.h"
#include "report/diff_record.h"
#include "report/record_follower.h"
#include "report/report_encode.h"

namespace quorlet {

// Where a report stands, as a checkpoint records it: its length in bytes, the records in it
// (summaries too) and the findings among them, and the length of the file that follows it.
struct ReportPosition {
  uint64_t length = 0;
  int64_t records = 0;
  int64_t findings = 0;
  uint64_t followerLength = 0;
};

class ReportWriter {
 public:
  // Creates `dir` (with parents), creates or truncates the file `name` inside it, writes the
  // header with `meta` (its start time set to now) and logs "Report: PATH".
  static Result<std::unique_ptr<ReportWriter>> open(const std::string& dir, const std::string& name,
                                                    ReportMeta meta);

  // Opens the report `name` inside `dir` of a run that is resumed and cuts it back to
  // `position.length`: the records after it came from work the resumed run does again. Logs
  // "Report: PATH". A file shorter than that is an error (records the checkpoint counts are gone).
  static Result<std::unique_ptr<ReportWriter>> resume(const std::string& dir,
                                                      const std::string& name,
                                                      const ReportPosition& position);

  // Without close(), the file ends after the last record, without its closing line: the form a
  // run that fails leaves behind.
  ~ReportWriter() = default;
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  // Hands every record written from now on to `follower`, in the report's order, and finishes it
  // when the report is closed. Set before the check starts; the follower must outlive the writer.
  void setFollower(RecordFollower& follower);

  // Appends one record, stamped with the time of writing when its ts is empty. Safe to call from
  // many threads; records never interleave. A record that cannot be encoded is dropped with a
  // WARNING line. Does nothing once closed.
  void write(DiffRecord record);

  // Writes the closing line, closes the file and finishes the follower. Later calls do nothing.
  void close();

  // Flushes the report (and its follower) to the storage device and says where it stands. Safe
  // to call from any thread; no record is written meanwhile.
  Result<ReportPosition> flush();

  // The first write that failed, sticky. That write logs an ERROR line naming the report and the
  // OS error, and the report takes nothing more (no closing line either): whatever comes after a
  // cut could not be trusted to follow the records that were lost.
  Status writeStatus() const;

  // Whether a write has failed: cheap enough for the check's workers to poll per item, so that a
  // run stops soon after its report can no longer take its findings.
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  // How many records other than summaries were handed to write(): every finding of the run.
  int64_t findings() const { return findings_.load(std::memory_order_relaxed); }

 private:
  // `length` bytes and `records` records in the file already.
  ReportWriter(File file, std::string path, uint64_t length, int64_t records)
      : file_(std::move(file)),
        path_(std::move(path)),
        first_(records == 0),
        length_(length),
        records_(records) {}

  // Keeps the first failure.
  void append(std::string_view data) QUORLET_REQUIRES(mutex_);

  mutable Mutex mutex_;  // held for each whole write
  File file_ QUORLET_GUARDED_BY(mutex_);
  RecordFollower* follower_ QUORLET_GUARDED_BY(mutex_) = nullptr;  // not owned
  const std::string path_;                                         // as logged by open()
  // No record written yet: the next one needs no separator.
  bool first_ QUORLET_GUARDED_BY(mutex_);
  uint64_t length_ QUORLET_GUARDED_BY(mutex_);  // bytes in the file
  int64_t records_ QUORLET_GUARDED_BY(mutex_);  // records written, summaries too
  std::optional<Error> failure_ QUORLET_GUARDED_BY(mutex_);
  std::atomic<bool> failed_{false};  // set once failure_ is
  std::atomic<int64_t> findings_{0};
};

}  // namespace quorlet
