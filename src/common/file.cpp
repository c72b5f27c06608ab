#include "common/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "common/os_error.h"

namespace quorlet {

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = retryOnEintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

File::~File() {
  close();
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Result<File> File::open(const std::string& path, int flags, mode_t mode) {
  const int fd = retryOnEintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) {
    const int err = errno;
    return fail(err == ENOENT ? ErrorCode::NotFound : ErrorCode::Io, osError("open", path, err));
  }
  return File(fd, path);
}

Result<std::string> File::readAll(std::size_t maxBytes) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = retryOnEintr([&] { return ::read(fd_, buffer, sizeof buffer); });
    if (n < 0) return fail(ErrorCode::Io, osError("read", path_, errno));
    if (n == 0) return text;
    if (static_cast<size_t>(n) > maxBytes - text.size()) {
      return fail(ErrorCode::Io, osError("read", path_, EFBIG));
    }
    text.append(buffer, static_cast<size_t>(n));
  }
}

Result<size_t> File::read(char* buffer, size_t size) {
  const ssize_t n = retryOnEintr([&] { return ::read(fd_, buffer, size); });
  if (n < 0) return fail(ErrorCode::Io, osError("read", path_, errno));
  return static_cast<size_t>(n);
}

Status File::writeAll(std::string_view data) {
  if (const int err = quorlet::writeAll(fd_, data))
    return fail(ErrorCode::Io, osError("write", path_, err));
  return {};
}

Status File::sync() {
  if (retryOnEintr([&] { return ::fsync(fd_); }) != 0)
    return fail(ErrorCode::Io, osError("fsync", path_, errno));
  return {};
}

Result<uint64_t> File::size() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return fail(ErrorCode::Io, osError("fstat", path_, errno));
  return static_cast<uint64_t>(status.st_size);
}

Status File::truncateTo(uint64_t length) {
  const auto offset = static_cast<off_t>(length);
  if (retryOnEintr([&] { return ::ftruncate(fd_, offset); }) != 0) {
    return fail(ErrorCode::Io, osError("ftruncate", path_, errno));
  }
  if (::lseek(fd_, offset, SEEK_SET) < 0)
    return fail(ErrorCode::Io, osError("lseek", path_, errno));
  return {};
}

void File::close() {
  // Not retried on EINTR: on Linux the descriptor is released even then.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace quorlet
