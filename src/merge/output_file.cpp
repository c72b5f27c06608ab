#include "merge/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/os_error.h"

namespace quorlet {
namespace {

constexpr size_t kBufferBytes = 1 << 20;

}  // namespace

OutputFile::OutputFile(File file, std::string path, std::string tempPath)
    : file_(std::move(file)), path_(std::move(path)), tempPath_(std::move(tempPath)) {
  buffer_.reserve(kBufferBytes);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      tempPath_(std::move(other.tempPath_)),
      buffer_(std::move(other.buffer_)),
      failure_(std::move(other.failure_)),
      committed_(std::exchange(other.committed_, true)) {}

Result<OutputFile> OutputFile::create(const std::string& path) {
  // A name of its own, even beside another merge writing to the same path.
  for (int attempt = 0;; ++attempt) {
    std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    auto file = File::open(temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (file) return OutputFile(std::move(*file), path, std::move(temp));
    if (errno != EEXIST || attempt == 100) return tl::unexpected(file.error());
  }
}

OutputFile::~OutputFile() {
  if (committed_) return;
  file_.close();
  ::unlink(tempPath_.c_str());
}

void OutputFile::flush() {
  if (!failure_ && !buffer_.empty()) {
    if (auto written = file_.writeAll(buffer_); !written) failure_ = written.error();
  }
  buffer_.clear();
}

void OutputFile::append(std::string_view data) {
  if (failure_) return;
  if (buffer_.size() + data.size() > kBufferBytes) flush();
  if (data.size() >= kBufferBytes) {
    if (auto written = file_.writeAll(data); !written) failure_ = written.error();
    return;
  }
  buffer_.append(data);
}

Status OutputFile::commit() {
  flush();
  if (failure_) return tl::unexpected(*failure_);
  if (auto synced = file_.sync(); !synced) return synced;
  file_.close();
  if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    return fail(ErrorCode::Io, osError("rename", tempPath_, path_, errno));
  }
  committed_ = true;
  return {};
}

}  // namespace quorlet
