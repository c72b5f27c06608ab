#include "report/checkpoint_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/file.h"
#include "common/os_error.h"
#include "report/report_file.h"

namespace quorlet {

CheckpointFile::CheckpointFile(const std::string& dir)
    : dir_(dir), path_(joinClean(dir, kCheckpointFileName)), temporary_(path_ + ".tmp") {}

Result<std::optional<Checkpoint>> CheckpointFile::load() const {
  auto file = File::open(path_, O_RDONLY);
  if (!file) {
    if (file.error().is(ErrorCode::NotFound)) return std::nullopt;
    return rewrap(file.error(),
                  fmt::format("checkpoint[{}] unreadable[{}]", path_, file.error().message));
  }
  auto text = file->readAll();
  if (!text) {
    return rewrap(text.error(),
                  fmt::format("checkpoint[{}] unreadable[{}]", path_, text.error().message));
  }
  auto checkpoint = parseCheckpoint(*text);
  if (!checkpoint) {
    return rewrap(checkpoint.error(),
                  fmt::format("checkpoint[{}] unreadable[{}]", path_, checkpoint.error().message));
  }
  return std::optional<Checkpoint>(std::move(*checkpoint));
}

Status CheckpointFile::save(const Checkpoint& checkpoint) {
  {
    auto file = File::open(temporary_, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!file) return tl::unexpected(file.error());
    if (auto written = file->writeAll(encodeCheckpoint(checkpoint)); !written) return written;
    if (auto synced = file->sync(); !synced) return synced;
  }
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    return fail(ErrorCode::Io, osError("rename", temporary_, errno));
  }
  // The rename is only durable once the directory is.
  auto dir = File::open(dir_, O_RDONLY | O_DIRECTORY);
  if (!dir) return tl::unexpected(dir.error());
  return dir->sync();
}

Status CheckpointFile::remove() const {
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return fail(ErrorCode::Io, osError("unlink", path_, errno));
  }
  return {};
}

}  // namespace quorlet
