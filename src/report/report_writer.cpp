#include "report/report_writer.h"

#include <fcntl.h>

#include "log/log.h"
#include "report/report_file.h"
#include "report/report_layout.h"
#include "report/report_time.h"

namespace quorlet {
Result<std::unique_ptr<ReportWriter>> ReportWriter::open(const std::string& dir,
                                                         const std::string& name, ReportMeta meta) {
  if (auto made = makeDirAll(dir); !made) {
    return rewrap(made.error(),
                  "mkdir diffOutputFile[" + dir + "] failed[" + made.error().message + "]");
  }
  const std::string path = joinClean(dir, name);
  auto file = File::open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!file) {
    return rewrap(file.error(),
                  "create report json[" + path + "] failed[" + file.error().message + "]");
  }

  meta.startTime = reportNow();
  const std::string header = report_layout::header(encodeMeta(meta));
  if (auto written = file->writeAll(header); !written) {
    return rewrap(written.error(), "write report header failed[" + written.error().message + "]");
  }
  logging::info("Report: {}", path);
  return std::unique_ptr<ReportWriter>(new ReportWriter(std::move(*file), path, header.size(), 0));
}

Result<std::unique_ptr<ReportWriter>> ReportWriter::resume(const std::string& dir,
                                                           const std::string& name,
                                                           const ReportPosition& position) {
  const std::string path = joinClean(dir, name);
  auto file = File::open(path, O_RDWR);
  if (!file) {
    return rewrap(file.error(),
                  "open report json[" + path + "] failed[" + file.error().message + "]");
  }
  auto size = file->size();
  if (!size) {
    return rewrap(size.error(),
                  "open report json[" + path + "] failed[" + size.error().message + "]");
  }
  if (*size < position.length) {
    return fail(ErrorCode::InvalidInput,
                "report json[" + path + "] holds " + std::to_string(*size) +
                    " bytes, fewer than the checkpoint's " + std::to_string(position.length));
  }
  if (auto cut = file->truncateTo(position.length); !cut) {
    return rewrap(cut.error(), "cut report json[" + path + "] failed[" + cut.error().message + "]");
  }
  logging::info("Report: {}", path);
  std::unique_ptr<ReportWriter> writer(
      new ReportWriter(std::move(*file), path, position.length, position.records));
  writer->findings_.store(position.findings, std::memory_order_relaxed);
  return writer;
}

Result<ReportPosition> ReportWriter::flush() {
  MutexLock lock(mutex_);
  if (failure_) return tl::unexpected(*failure_);
  ReportPosition position{length_, records_, findings_.load(std::memory_order_relaxed), 0};
  if (!file_.isOpen()) return position;
  if (auto synced = file_.sync(); !synced) return tl::unexpected(synced.error());
  if (follower_) {
    auto followed = follower_->flush();
    if (!followed) return tl::unexpected(followed.error());
    position.followerLength = *followed;
  }
  return position;
}

void ReportWriter::append(std::string_view data) {
  if (failure_) return;
  auto written = file_.writeAll(data);
  if (written) {
    length_ += data.size();
    return;
  }
  failure_ = written.error();
  failed_.store(true, std::memory_order_release);
  logging::error("write report[{}] failed[{}]", path_, written.error().message);
}

void ReportWriter::setFollower(RecordFollower& follower) {
  MutexLock lock(mutex_);
  follower_ = &follower;
}

void ReportWriter::write(DiffRecord record) {
  MutexLock lock(mutex_);
  // Counted under the lock, so that a checkpoint's count matches the records up to its length.
  if (!isSummary(record.type)) findings_.fetch_add(1, std::memory_order_relaxed);
  if (!file_.isOpen() || failure_) return;
  // Stamped under the lock: the time of writing, never decreasing down the file.
  if (record.ts.empty()) record.ts = reportNow();
  auto encoded = encodeRecord(record);
  if (!encoded) {
    if (logging::enabled(logging::Level::Warning)) {
      logging::warning("marshal diff record failed[{}], record={}", encoded.error().message,
                       recordText(record));
    }
    return;
  }
  if (!first_) append(report_layout::kSeparator);
  first_ = false;
  append(*encoded);
  ++records_;
  // Followed even when the report's write failed: the run fails for that anyway, and the
  // follower's file then still holds everything the check found.
  if (follower_) follower_->follow(record);
}

void ReportWriter::close() {
  MutexLock lock(mutex_);
  if (!file_.isOpen()) return;
  append(report_layout::kClosing);
  file_.close();
  if (follower_) follower_->finish();
}

Status ReportWriter::writeStatus() const {
  MutexLock lock(mutex_);
  if (failure_) return tl::unexpected(*failure_);
  return {};
}

}  // namespace quorlet
