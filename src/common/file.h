#pragma once

// Files and descriptors: the one place that retries system calls cut short by a signal, and the
// owner of every descriptor the program opens.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorlet {

// Calls `call` again while it fails with EINTR; returns its last result (errno tells why a -1).
template <typename Call>
auto retryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Writes all of `data` to `fd`, finishing short writes. Returns 0, or the errno of the failed
// write (the rest of `data` is then not written). A write that makes no progress is EIO.
int writeAll(int fd, std::string_view data);

// An open descriptor and the path it was opened under (for error texts). Move-only; the
// destructor closes it. Not safe for concurrent use: callers that share one guard it themselves.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // open(2) with O_CLOEXEC added. The error reads "open <path>: <reason>"; its code is NotFound
  // when the path (or a directory on it) does not exist, Io otherwise. Every other error of a
  // File has the code Io.
  static Result<File> open(const std::string& path, int flags, mode_t mode = 0);

  // Takes over a descriptor that something other than open(2) made (a signalfd, an eventfd, a
  // pipe); `name` stands for its path in error texts.
  static File adopt(int fd, std::string name) { return File(fd, std::move(name)); }

  bool isOpen() const { return fd_ >= 0; }
  // The descriptor, still owned by the File: for poll(2) and the like.
  int fd() const { return fd_; }

  // The whole rest of the file. The error reads "read <path>: <reason>"; a file longer than
  // `maxBytes` is refused with the reason of EFBIG.
  Result<std::string> readAll(std::size_t maxBytes = SIZE_MAX);

  // Up to `size` bytes into `buffer`: how many were read, 0 at the end of the file. The error
  // reads "read <path>: <reason>".
  Result<size_t> read(char* buffer, size_t size);

  // All of `data`. The error reads "write <path>: <reason>".
  Status writeAll(std::string_view data);

  // Flushes what was written to the storage device. The error reads "fsync <path>: <reason>".
  Status sync();

  // The file's size. The error reads "fstat <path>: <reason>".
  Result<uint64_t> size() const;

  // Cuts the file to `length` bytes and moves the offset there, so that the next write continues
  // at the cut. The error reads "ftruncate <path>: <reason>" (or "lseek ...").
  Status truncateTo(uint64_t length);

  // Closes the descriptor now (a no-op when none is open).
  void close();

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
};

}  // namespace quorlet
