#include "report/repair_writer.h"

#include <fcntl.h>
#include <fmt/format.h>

#include "log/log.h"
#include "report/repair_line.h"
#include "report/report_encode.h"
#include "report/report_file.h"

namespace quorlet {

Result<std::unique_ptr<RepairWriter>> RepairWriter::open(const std::string& dir,
                                                         const std::string& name) {
  std::string path = joinClean(dir, name);
  auto file = File::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file) {
    return rewrap(file.error(),
                  "create repair file[" + path + "] failed[" + file.error().message + "]");
  }
  logging::info("Repair file: {}", path);
  return std::unique_ptr<RepairWriter>(new RepairWriter(std::move(*file), std::move(path), 0));
}

Result<std::unique_ptr<RepairWriter>> RepairWriter::resume(const std::string& dir,
                                                           const std::string& name,
                                                           uint64_t length) {
  std::string path = joinClean(dir, name);
  auto file = File::open(path, O_WRONLY);
  if (!file) {
    return rewrap(file.error(),
                  "open repair file[" + path + "] failed[" + file.error().message + "]");
  }
  auto size = file->size();
  if (!size) {
    return rewrap(size.error(),
                  "open repair file[" + path + "] failed[" + size.error().message + "]");
  }
  if (*size < length) {
    return fail(ErrorCode::InvalidInput,
                fmt::format("repair file[{}] holds {} bytes, fewer than the checkpoint's {}", path,
                            *size, length));
  }
  if (auto cut = file->truncateTo(length); !cut) {
    return rewrap(cut.error(), "cut repair file[" + path + "] failed[" + cut.error().message + "]");
  }
  logging::info("Repair file: {}", path);
  return std::unique_ptr<RepairWriter>(new RepairWriter(std::move(*file), std::move(path), length));
}

Result<uint64_t> RepairWriter::flush() {
  MutexLock lock(mutex_);
  if (failure_) return tl::unexpected(*failure_);
  if (file_.isOpen()) {
    if (auto synced = file_.sync(); !synced) {
      keepFailure(synced.error());
      return tl::unexpected(synced.error());
    }
  }
  return size_;
}

void RepairWriter::keepFailure(const Error& error) {
  if (failure_) return;
  failure_ = error;
  logging::error("write repair file[{}] failed[{}]", path_, error.message);
}

void RepairWriter::follow(const DiffRecord& record) {
  auto line = repairLine(record);
  MutexLock lock(mutex_);
  if (!file_.isOpen()) return;
  if (!line) {
    if (logging::enabled(logging::Level::Warning)) {
      logging::warning("make repair line failed[{}], record={}", line.error().message,
                       recordText(record));
    }
    return;
  }
  if (line->empty()) return;
  if (auto written = file_.writeAll(*line); !written) {
    keepFailure(written.error());
    return;
  }
  size_ += line->size();
  ++lines_;
}

void RepairWriter::finish() {
  MutexLock lock(mutex_);
  if (!file_.isOpen()) return;
  // The file is the input of writes to a table: it is on the device before the run says it is
  // done, so that a crash of the machine cannot leave a shorter file that looks whole.
  if (auto synced = file_.sync(); !synced) keepFailure(synced.error());
  file_.close();
}

Status RepairWriter::writeStatus() const {
  MutexLock lock(mutex_);
  if (failure_) return tl::unexpected(*failure_);
  return {};
}

std::uint64_t RepairWriter::size() const {
  MutexLock lock(mutex_);
  return size_;
}

std::int64_t RepairWriter::lines() const {
  MutexLock lock(mutex_);
  return lines_;
}

}  // namespace quorlet
