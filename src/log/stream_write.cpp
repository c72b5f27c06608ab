#include "log/stream_write.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace logging {

void writeWholeLine(int fd, std::string_view line) {
  // Guards the output streams: held while one line is written, so lines never interleave.
  static std::mutex streamMutex;
  std::lock_guard lock(streamMutex);
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace logging
